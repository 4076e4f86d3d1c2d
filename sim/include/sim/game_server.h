#pragma once
// A simulated game server for the battle screen: it answers every request the screen sends
// with replies in the record format, after a short delay, and its battle logs come from a
// small fight of the player's team against one to three enemies. Seeded and deterministic:
// the same seed and the same requests give the same answers, byte for byte.
//
// In hostile mode it misbehaves on a seeded schedule (failures, network errors, silence,
// late answers, odd statuses, malformed replies and logs); every misbehaviour is a named
// case so that a run can count them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/senders.h"

namespace orvel::designtables {
class Value;
class DesignTableFile;
}  // namespace orvel::designtables

namespace sim {

using json = nlohmann::json;

// ---- What the server knows of the game -------------------------------------------------

struct Skill {
    std::int64_t id = 0;
    std::string name;     // "" when cfg_skill has no row
    bool ranged = false;  // lr 1 in the skill configuration
};

// A stage row: one enemy of a map.
struct Stage {
    std::string name;
    double army = 0;  // health
    double ep1 = 0;   // attack strength
    // Item entries (a count or an amount formula in `type`), in the file the world keeps
    // open: read as JSON only for a battle won against the stage, not for every row at load.
    const orvel::designtables::Value* rwd = nullptr;
};
// A boss row of a map.
struct Boss {
    std::string name;  // the boss's name
    double hp = 0;
};

// The tables the fights and rewards are built from.
struct World {
    std::map<std::int64_t, std::vector<Stage>> stages;  // by map (`bmap`), in row order
    std::map<std::int64_t, Boss> bosses;                // by map
    // Named skills: every id of the skill configuration or of cfg_skill but the normal
    // attacks 1, 11 and 12.
    std::vector<Skill> skills;
    std::map<std::int64_t, std::string> items;  // cfg_item: id -> name
    std::vector<std::int64_t> buffs;            // cfg_buff ids
    int mapCount = 1;                           // rows of cfg_map
    // The level curve of the design tables (`playerLevel` of the subject "player"): level ->
    // the total exp with which that level is done. Empty when the tables hold none.
    std::map<std::int64_t, double> levelExp;
    // The design-table file the stages' item entries are in.
    std::shared_ptr<const orvel::designtables::DesignTableFile> pve;

    // The level a player of `level` reaches with `exp` in all: one up for each level of the
    // curve whose exp is reached; unchanged past the curve's end or without a curve.
    double levelReached(double level, double exp) const;

    // Reads skin/auto/pve.json under `skinDir` and the two configuration files
    // (client_tables.json and skillCfg.json, decoded). Table and skill keys are ids as
    // base::parseId reads them, as the screen does. Throws std::runtime_error (or a
    // design-table error) naming what is missing or a key that is no id.
    static World load(const std::filesystem::path& skinDir, const json& clientTables,
                      const json& skillCfg);
    // The packaged data: the build's skin folder (or another) and the resources' cfg/ files.
    static World packaged();
    static World packaged(const std::filesystem::path& skinDir);
};

// The player's values the fights use; read again before every answer.
struct Player {
    double level = 1;  // ulv
    double job = 1;    // ujob
    double sex = 1;    // usex
    double vip = 0;
    double umid = 1;  // highest map reached
    std::string name = "我";
    double exp = 0;                        // in all, as the shell holds it
    std::map<std::int64_t, double> items;  // what the player holds, bag included (the keys)
};

// The values of a client's player module.
Player playerOf(const client::UserModule& user);

// ---- Rewards ---------------------------------------------------------------------------

// What the finish of a battle applies to the player's values: on a won fight-kind record,
// log elements 4 (exp), 5 (gold), 7 (essence), 8 (diamonds) and 9 (items by id), read the way
// the finish reads them; plus what the chest does to the bag (key out, contents in).
struct Rewards {
    double exp = 0, gold = 0, essence = 0, diamonds = 0;
    std::map<std::int64_t, double> items;  // userItems
    std::map<std::int64_t, double> bag;    // chest: key -1, contents +count
    std::size_t equipmentGained = 0;       // kind-1 entries of element 6
    // The finish fails before it applies anything: the item, activity or equipment list is
    // of the wrong shape (an entry that is no map; an equipment kind that is no whole int, a
    // gained equipment that is no map). Everything above is then 0.
    bool finishFails = false;

    Rewards& operator+=(const Rewards& other);
    bool operator==(const Rewards&) const = default;
    bool empty() const { return *this == Rewards{}; }
    json toJson() const;
};

// The rewards of a battle record (element 2 of a battle reply): none for a record that is no
// map, whose type is no text or not a fight kind ("rework", "pvequick"), or whose log is no
// list or not won. Never throws.
Rewards rewardsOfRecord(const json& record);
// The same for a whole reply; none unless element 1 reads as 1.
Rewards rewardsOfReply(const json& reply);

// ---- Misbehaviours ---------------------------------------------------------------------

enum class Misbehaviour : int {
    Failure,            // [0, message]
    FailureLogout,      // [0, message, 1]
    NetworkError,       // the network-error callback
    NoAnswer,           // neither callback, ever
    LateAnswer,         // a good reply, a long time later (after a newer request)
    OddStatus,          // element 1 neither 0 nor 1
    UnknownRecordType,  // a record whose type names no fight kind
    ReplyNotList,       // the reply is a map, a text or a number
    RecordNotMap,       // element 2 of a success is no map
    TypeNotText,        // the record's type is a number or missing
    LogNotList,         // the record's log is a map, a text or missing
    BadTeams,           // team lists missing or empty, or entries that are no maps
    LongTeam,           // an enemy list of four to six (lines name only the first three)
    TurnsNotList,       // element 3 of the log is a map or a text
    WrongFieldTypes,    // numbers as texts that spell no number, lists where numbers go
    MissingFields,      // record fields and reward fields left out
    ShortLine,          // an action line with fewer than six fields (a buff line < 4)
    LineNotText,        // an action line that is a number or a list
    UnknownActor,       // actor or target ids that name no unit
    EmptyTurn,          // a turn with no actor entry, or an entry with no line
    DeepNesting,        // a reply nested past the client's bound: one level or thousands
    NestingAtTheBound,  // a reply nested exactly as deep as the client's bound allows
    HugeNumbers,        // amounts, ids and rewards far out of range
    HugeBattletime,     // a planned length of 1e18 seconds
};
inline constexpr int kMisbehaviourCount = static_cast<int>(Misbehaviour::HugeBattletime) + 1;
// "failure", "failure_logout", "network_error", ...
const char* misbehaviourName(Misbehaviour m);

// ---- The server ------------------------------------------------------------------------

struct Options {
    std::uint64_t seed = 1;
    bool hostile = false;
    double hostileRate = 0.3;  // share of answers that misbehave in hostile mode
    double minDelay = 0.1, maxDelay = 0.5;
    double lateMin = 35, lateMax = 300;  // the delay of a late answer
    int deepNesting = 2000;              // levels of a deep value past the bound (at most 5000)
    bool keepAnswers = true;             // keep a note of every answer (answers())
};

// One answer given, as noted.
struct AnswerNote {
    std::uint64_t serial = 0;  // from 1
    std::string command;
    json params;
    double delay = 0;
    bool networkError = false;
    bool noAnswer = false;
    std::optional<Misbehaviour> misbehaviour;
    std::string recordType;    // of a success with a readable record, else ""
    double result = -1;        // the log's result when readable, else -1
    Rewards rewards;           // rewardsOfReply of the reply
    double diamondsSpent = 0;  // "pva" only: client::diamondsSpent of the reply
};

class GameServer : public client::Server {
  public:
    GameServer(World world, Options options);
    GameServer(const GameServer&) = delete;  // counters_ points into counts_
    GameServer& operator=(const GameServer&) = delete;

    // Where the player's values come from; read before every answer. Without one, the
    // values given to setPlayer (or the defaults) are used.
    void setPlayerSource(std::function<Player()> source) { playerSource_ = std::move(source); }
    void setPlayer(const Player& p) { player_ = p; }
    // Where a level-up goes (the player module's `ulv`): before an answer, a player whose exp
    // has reached the curve is levelled up and the answer is made for the new level.
    void setLevelSink(std::function<void(double level)> sink) { levelSink_ = std::move(sink); }

    client::ServerAnswer answer(const std::string& name, const json& params) override;

    // The answers given, oldest first (empty when Options::keepAnswers is false).
    const std::vector<AnswerNote>& answers() const { return notes_; }
    const AnswerNote& lastAnswer() const { return last_; }
    std::uint64_t answerCount() const { return serial_; }
    // Counters by name:
    //   "command:<name>"       requests answered, by command
    //   "misbehaviour:<case>"  misbehaviours, by misbehaviourName
    //   "sent:..."             what went out: "sent:record:<type>", "sent:won", "sent:lost",
    //                          "sent:fled", "sent:network_error", "sent:no_answer",
    //                          "sent:other" (failures, stars, anything without a record)
    //   features               "line:critical", "result:won", "reward:chest_opened", ... (the
    //                          names fightFeatures() lists), counted as the normal answer is
    //                          made, before a misbehaviour changes it
    const std::map<std::string, std::uint64_t, std::less<>>& counts() const { return counts_; }
    std::uint64_t count(std::string_view name) const;
    // The sum of the rewards of every answer given (what the player gains if every battle
    // answered is finished).
    const Rewards& rewardsSent() const { return rewardsSent_; }

    // Every feature of a normal answer that counts() counts.
    static const std::vector<std::string>& fightFeatures();

    const World& world() const { return world_; }

  private:
    struct Unit;
    struct Fight;
    class Rng {
      public:
        explicit Rng(std::uint64_t seed) : s_(seed) {}
        std::uint64_t next();
        double unit();                                           // [0, 1)
        double range(double lo, double hi);                      // [lo, hi)
        std::int64_t between(std::int64_t lo, std::int64_t hi);  // [lo, hi]
        bool chance(double p) { return unit() < p; }

      private:
        std::uint64_t s_;
    };

    Player player() const;
    json normalReply(const std::string& name, const json& params, const Player& p);
    json fightReply(const std::string& kind, const json& params, const Player& p);
    json quickReply(const Player& p);
    json starsReply(const Player& p);
    json battleRecord(const std::string& type, const json& params, const Player& p);
    void runFight(Fight& f);
    void addRewards(Fight& f, json& log, json& record, const Player& p);
    std::optional<Misbehaviour> pickMisbehaviour(const std::string& name, const json& reply);
    void misbehave(Misbehaviour m, const std::string& name, json& reply,
                   client::ServerAnswer& answer);
    json deepValue(int depth);  // that many levels of lists and maps
    void bump(std::string_view name, std::uint64_t by = 1);

    World world_;
    Options options_;
    Rng rng_;
    Rng hostileRng_;
    Player player_;
    std::function<Player()> playerSource_;
    std::function<void(double)> levelSink_;
    std::uint64_t serial_ = 0;
    std::vector<AnswerNote> notes_;
    AnswerNote last_;
    std::map<std::string, std::uint64_t, std::less<>> counts_;
    // The same counters by name hashed: an answer bumps some thirty, and a search by order
    // compares their long common beginnings again and again.
    std::unordered_map<std::string_view, std::uint64_t*> counters_;
    Rewards rewardsSent_;
    // Per map: fights and wins, and the last results, for `stat` and the stars.
    struct MapStat {
        std::int64_t fights = 0, wins = 0;
        std::uint32_t recent = 0;  // bit i: fight i ago was won
        int recentCount = 0;
    };
    std::map<std::int64_t, MapStat> mapStats_;
    int quickUsed_ = 0;
};

}  // namespace sim
