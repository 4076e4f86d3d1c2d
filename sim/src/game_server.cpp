// The simulated game server: requests in, replies in the record format out.
#include "sim/game_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include "client/replies.h"
#include "client/values.h"
#include "designtables/designtables.h"
#include "designtables/formula.h"
#include "designtables/json.h"

namespace sim {

using client::at1;
using client::field;
using client::toint;
using client::tonum;

// ---- Random numbers: splitmix64, the same on every library and platform ----

std::uint64_t GameServer::Rng::next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double GameServer::Rng::unit() {
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

double GameServer::Rng::range(double lo, double hi) {
    return lo + (hi - lo) * unit();
}

std::int64_t GameServer::Rng::between(std::int64_t lo, std::int64_t hi) {
    if (hi <= lo) return lo;
    const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
    return lo + static_cast<std::int64_t>(next() % span);
}

// ---- Names counted ----

namespace feature {
constexpr const char* kNormalAttack = "line:normal_attack";
constexpr const char* kNamedSkill = "line:named_skill";
constexpr const char* kUnnamedSkill = "line:skill_without_name";
constexpr const char* kMelee = "line:melee";
constexpr const char* kRanged = "line:ranged";
constexpr const char* kHit = "line:hit";
constexpr const char* kCritical = "line:critical";
constexpr const char* kDodged = "line:dodged";
constexpr const char* kHeal = "line:heal";
constexpr const char* kSuffered = "line:suffered";
constexpr const char* kNoDamage = "line:no_damage";
constexpr const char* kManaUp = "line:mana_up";
constexpr const char* kManaDown = "line:mana_down";
constexpr const char* kAbsorbed = "line:absorbed";
constexpr const char* kOwnSide = "line:own_side";
constexpr const char* kSeventhZero = "line:group_zero_written";
constexpr const char* kBuff = "line:buff";
constexpr const char* kBuffInGroup = "line:buff_in_group";
constexpr const char* kBuffEnd = "line:buff_end";
constexpr const char* kArea = "line:area";
constexpr const char* kStun = "line:stun";
constexpr const char* kFreeze = "line:freeze";
constexpr const char* kDrain = "line:drain";
constexpr const char* kUnreported = "line:unreported";
constexpr const char* kKill = "line:kill";
constexpr const char* kWon = "result:won";
constexpr const char* kLost = "result:lost";
constexpr const char* kFled = "result:fled";
constexpr const char* kOwn1 = "team:own_1";
constexpr const char* kOwn2 = "team:own_2";
constexpr const char* kOwn3 = "team:own_3";
constexpr const char* kOwnHeroSecond = "team:own_hero_card_second";
constexpr const char* kEnemy1 = "team:enemies_1";
constexpr const char* kEnemy2 = "team:enemies_2";
constexpr const char* kEnemy3 = "team:enemies_3";
constexpr const char* kBoss = "team:boss";
constexpr const char* kEnemyPlayer = "team:enemy_player";
constexpr const char* kExp = "reward:exp";
constexpr const char* kGold = "reward:gold";
constexpr const char* kEssence = "reward:essence";
constexpr const char* kDiamonds = "reward:diamonds";
constexpr const char* kItems = "reward:items";
constexpr const char* kHeroCard = "reward:hero_card";
constexpr const char* kStageItems = "reward:stage_items";
constexpr const char* kEquipGained = "reward:equipment_gained";
constexpr const char* kEquipSold = "reward:equipment_sold";
constexpr const char* kEquipSoldEssence = "reward:equipment_sold_with_essence";
constexpr const char* kActivity = "reward:activity";
constexpr const char* kChestOpened = "reward:chest_opened";
constexpr const char* kChestLeft = "reward:chest_left";
constexpr const char* kNowmid = "record:nowmid";
constexpr const char* kNowmidUp = "record:nowmid_up";
constexpr const char* kStat = "record:stat";
constexpr const char* kStatEmpty = "record:stat_empty";
constexpr const char* kStat95 = "record:stat_95";
constexpr const char* kRework = "record:rework";
constexpr const char* kNoTurns = "record:no_turns";
constexpr const char* kQuick = "record:pvequick";
constexpr const char* kQuickQuota = "reply:pvequick_quota";
constexpr const char* kQuickDiamonds = "reply:pvequick_diamonds";
constexpr const char* kQuickOddStatus = "reply:pvequick_other_status";
constexpr const char* kUnknownCommand = "reply:unknown_command";
}  // namespace feature

const std::vector<std::string>& GameServer::fightFeatures() {
    using namespace feature;
    static const std::vector<std::string> all = {kNormalAttack,  kNamedSkill,
                                                 kMelee,         kRanged,
                                                 kHit,           kCritical,
                                                 kDodged,        kHeal,
                                                 kSuffered,      kNoDamage,
                                                 kManaUp,        kManaDown,
                                                 kAbsorbed,      kOwnSide,
                                                 kSeventhZero,   kBuff,
                                                 kBuffInGroup,   kBuffEnd,
                                                 kArea,          kStun,
                                                 kFreeze,        kDrain,
                                                 kUnreported,    kKill,
                                                 kWon,           kLost,
                                                 kFled,          kOwn1,
                                                 kOwn2,          kOwn3,
                                                 kOwnHeroSecond, kEnemy1,
                                                 kEnemy2,        kEnemy3,
                                                 kBoss,          kEnemyPlayer,
                                                 kExp,           kGold,
                                                 kEssence,       kDiamonds,
                                                 kItems,         kHeroCard,
                                                 kStageItems,    kEquipGained,
                                                 kEquipSold,     kEquipSoldEssence,
                                                 kActivity,      kChestOpened,
                                                 kChestLeft,     kNowmid,
                                                 kNowmidUp,      kStat,
                                                 kStatEmpty,     kStat95,
                                                 kRework,        kQuick,
                                                 kQuickQuota,    kQuickDiamonds,
                                                 kQuickOddStatus};
    return all;
}

void GameServer::bump(std::string_view name, std::uint64_t by) {
    auto found = counters_.find(name);
    if (found == counters_.end()) {
        const auto it = counts_.emplace(std::string(name), 0).first;
        found = counters_.emplace(it->first, &it->second).first;
    }
    *found->second += by;
}

std::uint64_t GameServer::count(std::string_view name) const {
    auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
}

// ---- Units and fights ----

namespace {
constexpr std::int64_t kShield = 2, kPoison = 1, kBurn = 3, kCheer = 4, kSlow = 5;
enum class Behaviour { Strike, Heal, Freeze, Area, Burn };

Behaviour behaviourOf(const Skill& s) {
    switch (s.id) {
        case 203:
        case 2031:
            return Behaviour::Heal;
        case 301:
            return Behaviour::Freeze;
        case 102:
        case 100010:
        case 100016:
            return Behaviour::Area;
        case 101:
            return Behaviour::Burn;
        default:
            return Behaviour::Strike;
    }
}

std::int64_t whole(double v) {
    if (!std::isfinite(v)) return 0;
    v = std::round(v);
    return v < 1 ? 1 : v > 1e15 ? static_cast<std::int64_t>(1e15) : static_cast<std::int64_t>(v);
}

// A member set in place: a braced list of pairs makes every key and value again to copy
// them into the object, and the server makes a few dozen objects a battle.
void put(json& object, const char* key, json value) {
    object.get_ref<json::object_t&>().insert_or_assign(key, std::move(value));
}

// An empty list with room for `n` values: the log's lists grow one value at a time, and
// most of them would otherwise move to larger room two or three times.
json listWithRoom(std::size_t n) {
    json list(json::value_t::array);
    list.get_ref<json::array_t&>().reserve(n);
    return list;
}

// A reward's {"itemid": id, "count": count}.
json itemOf(std::int64_t id, std::int64_t count) {
    json item(json::value_t::object);
    put(item, "itemid", id);
    put(item, "count", count);
    return item;
}

// The units' "hz": {"w": w}.
json hzOf(std::int64_t w) {
    json hz(json::value_t::object);
    put(hz, "w", w);
    return hz;
}

const char* const kPlayerNames[] = {"风清扬", "林平之", "岳灵珊", "令狐冲", "任盈盈",
                                    "东方白", "向问天", "田伯光", "曲非烟", "仪琳"};
const char* const kMercNames[] = {"阿青", "铁牛", "小翠", "石头", "燕七"};
const char* const kActivityNames[] = {"元宵灯笼", "春节红包", "中秋月饼", "端午粽子"};
}  // namespace

struct GameServer::Unit {
    int id = 0;  // actor id
    json info;
    std::int64_t hp = 1, mp = 0, maxMp = 0, atk = 1;
    std::int64_t fullHp = 1;  // info's "hp", the health it starts with
    bool alive = true;
    int loses = 0;  // 1 stunned, 2 frozen: loses its next action
    std::map<std::int64_t, int> buffs;
    int normal = 1;  // its normal attack
    int side() const { return id / 10; }
};

struct GameServer::Fight {
    std::string type;
    std::vector<Unit> units;
    int maxTurns = 20;
    bool mayFlee = false;
    int result = 2;
    json turns = listWithRoom(8);  // most fights are over in eight turns
    std::size_t entries = 0;
    std::int64_t mapid = 1;
    double strength = 1;
    const Stage* stage = nullptr;
    std::int64_t groups = 0;
};

GameServer::GameServer(World world, Options options)
    : world_(std::move(world)),
      options_(options),
      rng_(options.seed),
      hostileRng_(options.seed ^ 0xA5A5F00DCAFE1234ull) {}

Player playerOf(const client::UserModule& user) {
    Player p;
    p.level = user.ulv;
    p.job = user.ujob;
    p.sex = user.usex;
    p.vip = user.vip;
    p.umid = user.umid;
    return p;
}

Player GameServer::player() const {
    Player p = playerSource_ ? playerSource_() : player_;
    // Values out of any sensible range would only make absurd fights.
    auto keep = [](double& v, double lo, double hi, double otherwise) {
        v = std::isfinite(v) ? std::clamp(v, lo, hi) : otherwise;
    };
    keep(p.level, 1, 1e6, 1);
    keep(p.job, 0, 1e6, 1);
    keep(p.sex, 1, 2, 1);
    keep(p.vip, 0, 15, 0);
    keep(p.umid, 1, 1e9, 1);
    return p;
}

namespace {
// {"log": lines}, made without a list of pairs to copy from.
json logEntry(json lines) {
    json entry(json::value_t::object);
    entry.get_ref<json::object_t&>().emplace("log", std::move(lines));
    return entry;
}

// A log line: whole numbers joined by commas. Every fight writes hundreds of them, so
// they are written on the stack and the text is made once, at its length.
template <std::size_t N>
json lineOf(const std::int64_t (&fields)[N]) {
    static_assert(N >= 1 && N <= 7);
    char text[N * 21];  // 20 characters a number at most, and a comma
    char* end = text;
    for (const std::int64_t v : fields) {
        if (end != text) *end++ = ',';
        end = std::to_chars(end, std::end(text), v).ptr;
    }
    return json(std::string_view(text, static_cast<std::size_t>(end - text)));
}

constexpr std::size_t kTallySlots = 128;  // more than there are features
}  // namespace

void GameServer::runFight(Fight& f) {
    // A fight notes a feature for nearly every line: they are counted here by the name's
    // address, in an open table with room for every feature, and go to the counters by name
    // once, when the fight ends however it ends.
    struct Tally {
        GameServer& server;
        std::array<std::pair<const char*, std::uint64_t>, kTallySlots> slots{};
        void add(const char* name) {
            std::size_t i = std::hash<const char*>{}(name) % kTallySlots;
            for (std::size_t probes = 0; probes < kTallySlots;
                 ++probes, i = (i + 1) % kTallySlots) {
                auto& [n, c] = slots[i];
                if (n == name || !n) {
                    n = name;
                    ++c;
                    return;
                }
            }
            server.bump(name);  // the table is full
        }
        ~Tally() {
            for (const auto& [n, c] : slots) {
                if (n) server.bump(n, c);
            }
        }
    } tally{*this};
    // The lists of standing units are made for every action: they keep their room.
    std::vector<Unit*> foesNow, friendsNow, othersNow;
    auto alive = [&](int side, std::vector<Unit*>& out) -> std::vector<Unit*>& {
        out.clear();
        for (auto& u : f.units) {
            if (u.alive && u.side() == side) out.push_back(&u);
        }
        return out;
    };
    auto anyAlive = [&](int side) {
        for (const auto& u : f.units) {
            if (u.alive && u.side() == side) return true;
        }
        return false;
    };
    auto hasBuff = [&](std::int64_t id) {
        return std::find(world_.buffs.begin(), world_.buffs.end(), id) != world_.buffs.end();
    };
    auto pick = [&](std::vector<Unit*>& v) { return v[rng_.between(0, v.size() - 1)]; };
    auto lineText = [](int kind, int actor, std::int64_t skill, int target, int type,
                       std::int64_t amount, std::int64_t group, bool writeZero) {
        if (group > 0 || writeZero)
            return lineOf({kind, actor, skill, target, type, amount, group});
        return lineOf({kind, actor, skill, target, type, amount});
    };

    std::vector<int> order;
    for (int slot = 0; slot < 3; ++slot) {
        for (int side = 1; side <= 2; ++side) {
            for (auto& u : f.units) {
                if (u.id == side * 10 + slot) order.push_back(u.id);
            }
        }
    }
    auto unitOf = [&](int id) -> Unit& {
        for (auto& u : f.units) {
            if (u.id == id) return u;
        }
        return f.units.front();
    };

    // Now and then the enemies run before anyone acts: a log without turns.
    if (f.mayFlee && rng_.chance(0.02)) {
        f.result = 2;
        tally.add(feature::kNoTurns);
        return;
    }
    for (int turn = 1; turn <= f.maxTurns; ++turn) {
        json entries = listWithRoom(order.size());
        bool over = false;
        for (int id : order) {
            Unit& a = unitOf(id);
            if (!a.alive) continue;
            auto& foes = alive(a.side() == 1 ? 2 : 1, foesNow);
            auto& friends = alive(a.side(), friendsNow);
            if (foes.empty()) break;
            // Enemies that are losing may run away.
            if (f.mayFlee && a.side() == 2) {
                double left = 0, full = 0;
                for (auto& u : f.units) {
                    if (u.side() != 2) continue;
                    left += static_cast<double>(u.hp);
                    full += static_cast<double>(u.fullHp);
                }
                if (full > 0 && left / full < 0.35 && rng_.chance(0.12)) {
                    f.result = 2;
                    over = true;
                    break;
                }
            }
            json lines = listWithRoom(4);  // most actions write at most four lines
            // Buffs count down at the holder's turn; 0 ends them.
            for (auto it = a.buffs.begin(); it != a.buffs.end();) {
                --it->second;
                lines.push_back(lineOf({1001, a.id, it->first, it->second}));
                tally.add(feature::kBuff);
                if (it->second <= 0) {
                    tally.add(feature::kBuffEnd);
                    it = a.buffs.erase(it);
                } else {
                    ++it;
                }
            }
            if (a.loses) {
                lines.push_back(lineText(2, a.id, a.loses, a.id, 6, 0, 0, false));
                tally.add(a.loses == 1 ? feature::kStun : feature::kFreeze);
                a.loses = 0;
                entries.push_back(logEntry(std::move(lines)));
                ++f.entries;
                continue;
            }
            if (rng_.chance(0.03)) {
                lines.push_back(lineText(0, a.id, 1, a.id, 6, 0, 0, false));
                tally.add(feature::kUnreported);
            }

            // One hit on a foe; returns the amount taken.
            auto hit = [&](Unit& t, std::int64_t skill, std::int64_t group, bool first,
                           double scale) {
                std::int64_t dmg = whole(static_cast<double>(a.atk) * scale * rng_.range(0.8, 1.2));
                int type = first ? 1 : 5;
                if (t.buffs.count(kShield)) {
                    type = 8;
                    dmg = std::max<std::int64_t>(1, dmg / 2);
                    tally.add(feature::kAbsorbed);
                } else {
                    double r = rng_.unit();
                    if (r < 0.07) {
                        type = 3;
                        dmg = 0;
                        tally.add(feature::kDodged);
                    } else if (r < 0.10) {
                        type = 6;
                        dmg = 0;
                        tally.add(feature::kNoDamage);
                    } else if (r < 0.25) {
                        type = 2;
                        dmg = whole(static_cast<double>(dmg) * 1.8);
                        tally.add(feature::kCritical);
                    } else {
                        tally.add(first ? feature::kHit : feature::kSuffered);
                    }
                }
                dmg = std::min(dmg, t.hp);
                t.hp -= dmg;
                const bool writeZero = group == 0 && rng_.chance(0.3);
                if (writeZero) tally.add(feature::kSeventhZero);
                lines.push_back(lineText(1, a.id, skill, t.id, type, dmg, group, writeZero));
                if (t.hp <= 0) {
                    t.alive = false;
                    t.buffs.clear();
                    t.loses = 0;
                    tally.add(feature::kKill);
                } else if (type == 2 && skill == a.normal && rng_.chance(0.35)) {
                    t.loses = 1;  // stunned
                }
                return dmg;
            };
            auto manaLine = [&](std::int64_t skill, Unit& foe, int type, std::int64_t amount,
                                std::int64_t group) {
                lines.push_back(lineText(1, a.id, skill, foe.id, type, amount, group, false));
                if (type == 17) {
                    a.mp = std::max<std::int64_t>(0, a.mp - amount);
                    tally.add(feature::kManaDown);
                } else {
                    a.mp = std::min(a.maxMp, a.mp + amount);
                    tally.add(feature::kManaUp);
                }
            };
            auto buffLine = [&](Unit& holder, std::int64_t buff, int turns, std::int64_t group) {
                if (!hasBuff(buff) || !holder.alive) return;
                holder.buffs[buff] = turns;
                lines.push_back(group > 0 ? lineOf({1001, holder.id, buff, turns, group})
                                          : lineOf({1001, holder.id, buff, turns}));
                tally.add(feature::kBuff);
                if (group > 0) tally.add(feature::kBuffInGroup);
            };

            const Skill* skill = nullptr;
            const std::int64_t cost = 25;
            if (!world_.skills.empty() && a.mp >= cost && rng_.chance(0.4)) {
                skill = &world_.skills[rng_.between(0, world_.skills.size() - 1)];
            }
            Unit& target = *pick(foes);
            if (!skill) {
                tally.add(feature::kNormalAttack);
                const bool restore = a.mp < a.maxMp && rng_.chance(0.35);
                const std::int64_t g = restore ? ++f.groups : 0;
                std::int64_t dmg = hit(target, a.normal, g, true, 1.0);
                if (restore) {
                    manaLine(a.normal, target, 7,
                             std::min<std::int64_t>(a.maxMp - a.mp, rng_.between(5, 20)), g);
                }
                if (a.side() == 2 && dmg > 0 && rng_.chance(0.12)) {
                    lines.push_back(lineText(203, a.id, 1, target.id, 4,
                                             std::max<std::int64_t>(1, dmg / 3), 0, false));
                    tally.add(feature::kDrain);
                }
                if (a.side() == 2 && target.alive && rng_.chance(0.08))
                    buffLine(target, kPoison, 2, 0);
            } else {
                tally.add(skill->name.empty() ? feature::kUnnamedSkill : feature::kNamedSkill);
                tally.add(skill->ranged ? feature::kRanged : feature::kMelee);
                const std::int64_t g = ++f.groups;
                switch (behaviourOf(*skill)) {
                    case Behaviour::Heal: {
                        Unit& mate = *pick(friends);
                        lines.push_back(lineText(1, a.id, skill->id, mate.id, 4,
                                                 whole(static_cast<double>(a.atk) * 1.2), g,
                                                 false));
                        tally.add(feature::kHeal);
                        tally.add(feature::kOwnSide);
                        buffLine(mate, kShield, 2, g);
                        break;
                    }
                    case Behaviour::Freeze:
                        hit(target, skill->id, g, true, 1.1);
                        if (target.alive) {
                            target.loses = 2;
                            buffLine(target, kSlow, 2, g);
                        }
                        break;
                    case Behaviour::Area: {
                        if (foes.size() > 1) tally.add(feature::kArea);
                        bool first = true;
                        for (Unit* t : foes) {
                            hit(*t, skill->id, g, first, 0.7);
                            if (t->alive && rng_.chance(0.3)) buffLine(*t, kSlow, 1, g);
                            first = false;
                        }
                        buffLine(a, kCheer, 2, g);
                        break;
                    }
                    case Behaviour::Burn:
                        hit(target, skill->id, g, true, 1.3);
                        buffLine(target, kBurn, 3, g);
                        break;
                    case Behaviour::Strike:
                        hit(target, skill->id, g, true, 1.4);
                        break;
                }
                // The cost goes on the skill's foe while it stands, else on another: the
                // screen changes mana only for a line aimed at the other side.
                const auto& left = alive(a.side() == 1 ? 2 : 1, othersNow);
                Unit& payee = target.alive || left.empty() ? target : *left.front();
                manaLine(skill->id, payee, 17, cost, g);
            }
            entries.push_back(logEntry(std::move(lines)));
            ++f.entries;
            if (!anyAlive(2)) {
                f.result = 1;
                over = true;
                break;
            }
            if (!anyAlive(1)) {
                f.result = 0;
                over = true;
                break;
            }
        }
        if (!entries.empty()) f.turns.push_back(std::move(entries));
        if (over) return;
    }
    f.result = 2;  // nobody fell: the enemies withdraw
}

json GameServer::battleRecord(const std::string& type, const json& params, const Player& p) {
    Fight f;
    f.type = type;
    const double level = std::clamp(p.level, 1.0, 1e6);
    const std::int64_t mapCount = world_.mapCount;
    f.mapid = std::clamp<std::int64_t>(toint(at1(params, 1)), 1, mapCount);
    MapStat& ms = mapStats_[f.mapid];

    // Enemies.
    auto enemy = [&](int slot, std::string name, double lv, double hp, double atk, double job,
                     bool boss) {
        Unit u;
        u.id = 20 + slot;
        u.hp = whole(hp);
        u.atk = whole(atk);
        u.maxMp = u.mp = 100;
        u.normal = 12;
        u.fullHp = u.hp;
        json& info = u.info = json(json::value_t::object);
        put(info, "name", std::move(name));
        put(info, "lv", whole(lv));
        put(info, "hp", u.hp);
        put(info, "mp", u.mp);
        put(info, "job", static_cast<std::int64_t>(job));
        put(info, "sex", rng_.between(1, 2));
        put(info, "hz", hzOf(rng_.between(1, 3)));
        if (boss) put(info, "isboss", 1);
        return u;
    };
    std::vector<Unit> foes;
    const bool isPve = type == "pve";
    if (isPve) {
        auto it = world_.stages.find(f.mapid);
        if (it == world_.stages.end() || it->second.empty()) it = world_.stages.begin();
        const auto& rows = it->second;
        const std::int64_t n = rng_.between(1, 3);
        const std::int64_t first = rng_.between(0, static_cast<std::int64_t>(rows.size()) - 1);
        for (std::int64_t k = 0; k < n; ++k) {
            const Stage& s = rows[(first + k) % rows.size()];
            if (k == 0) f.stage = &s;
            foes.push_back(enemy(k, s.name, level + rng_.between(-2, 2), s.army, s.ep1, 0, false));
        }
        f.mayFlee = true;
    } else if (type == "pvb" || type == "jypvb") {
        auto it = world_.bosses.find(f.mapid);
        const Boss boss = it != world_.bosses.end() ? it->second : Boss{"首领", 10000};
        const bool elite = type == "jypvb";
        foes.push_back(enemy(0, elite ? boss.name + "·精英" : boss.name, level + 3,
                             boss.hp * (elite ? 1.5 : 1), boss.hp / 25, 0, true));
        bump(feature::kBoss);
        if (elite) {
            auto st = world_.stages.find(f.mapid);
            const std::int64_t adds = rng_.between(0, 2);
            for (std::int64_t k = 1; k <= adds && st != world_.stages.end(); ++k) {
                const Stage& s = st->second[rng_.between(0, st->second.size() - 1)];
                foes.push_back(enemy(k, s.name, level, s.army, s.ep1, 0, false));
            }
        }
    } else if (type == "pvp" || type == "pvp53") {
        const std::int64_t n = rng_.between(1, 3);
        for (std::int64_t k = 0; k < n; ++k) {
            const bool hero = k == 2;
            // Drawn one by one, last argument first: the order of a call's arguments is
            // the compiler's, and a seed must give the same run whichever compiles it.
            const double job = hero ? 0 : static_cast<double>(rng_.between(1, 3));
            const double atk = level * rng_.range(8, 16);
            const double hp = level * rng_.range(80, 160);
            const double lv = level + static_cast<double>(rng_.between(-5, 5));
            Unit u = enemy(k, hero ? "英雄" : kPlayerNames[rng_.between(0, 9)], lv, hp, atk, job,
                           false);
            if (k == 0) put(u.info, "uid", at1(params, 1).is_null() ? json(1) : at1(params, 1));
            foes.push_back(std::move(u));
        }
        bump(feature::kEnemyPlayer);
    } else {
        std::string name = "守卫";
        if (type == "pvt") name = fmt::format("天塔守卫{}", toint(at1(params, 1)));
        if (type == "pva") name = fmt::format("深渊魔将{}", toint(at1(params, 1)));
        if (type == "pvz") {
            const std::int64_t hero = toint(at1(params, 1));
            auto it = hero > 0 && hero < 500 ? world_.items.find(hero + 500) : world_.items.end();
            name = it != world_.items.end() ? it->second : "无名英雄";
        }
        const double atk = level * rng_.range(10, 20);  // drawn first, as above
        foes.push_back(enemy(0, name, level + 5, level * rng_.range(300, 600), atk, 0,
                             type != "pvz"));
        if (type != "pvz") bump(feature::kBoss);
    }
    bump(foes.size() == 1   ? feature::kEnemy1
         : foes.size() == 2 ? feature::kEnemy2
                            : feature::kEnemy3);

    // The player's team, sized against the enemies: the fight lasts a few turns, and the
    // player grows stronger the more it wins on a map.
    double foeHp = 0, foeAtk = 0;
    for (const auto& u : foes) {
        foeHp += static_cast<double>(u.hp);
        foeAtk += static_cast<double>(u.atk);
    }
    const double turns = rng_.range(3, 7);
    f.strength = rng_.range(0.45, 1.5) + std::min(1.5, 0.06 * static_cast<double>(ms.wins));
    const int shape =
        static_cast<int>(rng_.between(0, 9));  // 0-2 alone, 3-5 two, 6-8 three, 9 hero second
    std::vector<Unit> own;
    auto member = [&](int slot, std::string name, double job, double sex, bool main) {
        Unit u;
        u.id = 10 + slot;
        u.maxMp = u.mp = 100;
        u.normal = main ? 1 : 11;
        json& info = u.info = json(json::value_t::object);
        put(info, "name", std::move(name));
        put(info, "lv", whole(level));
        put(info, "job", static_cast<std::int64_t>(job));
        put(info, "sex", static_cast<std::int64_t>(sex));
        put(info, "hz", hzOf(rng_.between(1, 3)));
        if (main) {
            put(info, "uid", 10001);
            put(info, "senior", 0);
        }
        return u;
    };
    own.push_back(member(0, p.name, p.job, p.sex == 2 ? 2 : 1, true));
    const int pjob = static_cast<int>(std::clamp(p.job, 1.0, 3.0));
    auto heroCard = [&](int slot) {
        std::vector<const std::string*> cards;
        for (const auto& [id, name] : world_.items) {
            if (id > 500 && id < 1000) cards.push_back(&name);
        }
        return member(slot, cards.empty() ? "英雄" : *cards[rng_.between(0, cards.size() - 1)], 0,
                      1, false);
    };
    if (shape >= 3 && shape <= 8) {
        const auto sex = static_cast<double>(rng_.between(1, 2));  // drawn first, as above
        own.push_back(member(1, kMercNames[rng_.between(0, 4)], pjob % 3 + 1, sex, false));
    }
    if (shape >= 6) own.push_back(heroCard(static_cast<int>(own.size())));
    bump(shape == 9        ? feature::kOwnHeroSecond
         : own.size() == 1 ? feature::kOwn1
         : own.size() == 2 ? feature::kOwn2
                           : feature::kOwn3);
    const double n = static_cast<double>(own.size());
    for (auto& u : own) {
        u.atk = whole(foeHp / (turns * n) * rng_.range(0.85, 1.15));
        u.hp = whole(foeAtk * turns * f.strength / n * rng_.range(0.9, 1.1));
        u.fullHp = u.hp;
        put(u.info, "hp", u.hp);
        put(u.info, "mp", u.mp);
    }
    f.units = std::move(own);
    f.units.insert(f.units.end(), std::make_move_iterator(foes.begin()),
                   std::make_move_iterator(foes.end()));
    f.maxTurns = 20;

    runFight(f);
    // The fight reads the units' infos and changes none: they go to the teams afterwards.
    json teamOwn = json::array(), teamFoes = json::array();
    for (auto& u : f.units) (u.side() == 1 ? teamOwn : teamFoes).push_back(std::move(u.info));
    bump(f.result == 1 ? feature::kWon : f.result == 0 ? feature::kLost : feature::kFled);

    json log = json::array(
        {f.result, json::array({std::move(teamOwn), std::move(teamFoes)}), std::move(f.turns)});
    json record = {{"type", type}};
    addRewards(f, log, record, p);
    record["battletime"] = static_cast<std::int64_t>(f.entries) + rng_.between(1, 4);

    if (isPve) {
        ++ms.fights;
        if (f.result == 1) ++ms.wins;
        ms.recent = (ms.recent << 1) | (f.result == 1 ? 1u : 0u);
        ms.recentCount = std::min(ms.recentCount + 1, 20);
        const std::uint32_t mask = ms.recentCount >= 32 ? ~0u : ((1u << ms.recentCount) - 1);
        const int won = __builtin_popcount(ms.recent & mask);
        const std::int64_t rate = 100 * won / ms.recentCount;
        if (rng_.chance(0.05)) {
            record["stat"] = "";
            bump(feature::kStatEmpty);
        } else {
            record["stat"] = json::array({rate, ms.fights, ms.wins, ms.fights - ms.wins});
            bump(feature::kStat);
            if (rate >= 95) bump(feature::kStat95);
        }
        if (rng_.chance(0.1)) {
            record["nowmid"] = f.mapid;
            bump(feature::kNowmid);
        }
    } else if (type == "pvb" && f.result == 1) {
        record["nowmid"] = std::min<std::int64_t>(f.mapid + 1, mapCount);
        bump(feature::kNowmid);
        if (f.mapid < mapCount) bump(feature::kNowmidUp);
    } else if (rng_.chance(0.3)) {
        record["stat"] = "";
        bump(feature::kStatEmpty);
    }
    record["log"] = std::move(log);
    return record;
}

void GameServer::addRewards(Fight& f, json& log, json& record, const Player& p) {
    const double level = std::clamp(p.level, 1.0, 1e6);
    std::int64_t exp = 0, gold = 0, essence = 0, diamonds = 0;
    json equipment = json::array(), items = json::array(), activity = json::array();
    if (f.result == 1) {
        const double base = f.stage ? f.stage->ep1 : level * 10;
        exp = whole(base * 0.5 + level * rng_.range(8, 12));
        gold = whole(base * 0.3 + level * rng_.range(4, 8));
        bump(feature::kExp);
        bump(feature::kGold);
        if (rng_.chance(0.3)) {
            essence = rng_.between(1, 20);
            bump(feature::kEssence);
        }
        if (rng_.chance(0.15) || f.type == "pva") {
            diamonds = rng_.between(1, 10);
            bump(feature::kDiamonds);
        }
        if (f.stage && f.stage->rwd && f.stage->rwd->is_list()) {
            const orvel::designtables::FormulaVariables vars{
                {"e1", f.stage->ep1}, {"e2", f.stage->army}, {"lv", level}};
            for (const json& e : orvel::designtables::to_json(*f.stage->rwd)) {
                const json& id = field(e, "itemid").is_null() ? field(e, "id") : field(e, "itemid");
                double n = tonum(field(e, "count"));
                if (const json& formula = field(e, "type"); formula.is_string()) {
                    try {
                        n = std::round(orvel::designtables::evaluate_formula(
                            formula.get<std::string>(), vars));
                    } catch (const orvel::designtables::DesignTableError&) {
                        n = 0;
                    }
                }
                if (n == 0) continue;
                items.push_back(itemOf(toint(id), whole(n)));
                bump(feature::kStageItems);
            }
        }
        if (!world_.items.empty() && rng_.chance(0.3)) {
            auto it = world_.items.begin();
            std::advance(it, rng_.between(0, world_.items.size() - 1));
            items.push_back(itemOf(it->first, rng_.between(1, 3)));
            bump(feature::kItems);
            if (it->first > 500 && it->first < 1000) bump(feature::kHeroCard);
        }
        if (f.type == "pvz") {
            items.push_back(itemOf(rng_.between(501, 512), 1));
            bump(feature::kHeroCard);
        }
        if (!items.empty()) bump(feature::kItems);
        if (rng_.chance(0.3)) {
            const std::int64_t star = rng_.between(1, 5);
            equipment.push_back(json::array({1,
                                             {{"id", rng_.between(1000, 9999)},
                                              {"star", star},
                                              {"lv", whole(level)},
                                              {"part", rng_.between(1, 6)}}}));
            if (rng_.chance(0.5)) equipment.back()[1]["name"] = fmt::format("{}星战甲", star);
            bump(feature::kEquipGained);
        }
        if (rng_.chance(0.25)) {
            const std::int64_t sold = rng_.between(1, 5);
            const bool withEssence = rng_.chance(0.5);
            equipment.push_back(json::array(
                {2, sold, sold * 100 + rng_.between(0, 99), withEssence ? rng_.between(1, 9) : 0}));
            bump(feature::kEquipSold);
            if (withEssence) bump(feature::kEquipSoldEssence);
        }
        if (rng_.chance(0.15)) {
            activity.push_back({{"name", kActivityNames[rng_.between(0, 3)]},
                                {"count", rng_.between(1, 3)},
                                {"colour", rng_.between(1, 5)}});
            bump(feature::kActivity);
        }
        if (rng_.chance(0.2)) {
            const std::int64_t box = 211 + rng_.between(0, 3);
            record["box"] = box;
            // The chest opens only with its key (item box - 10) in hand; else it is left.
            const auto key = p.items.find(box - 10);
            if (key != p.items.end() && key->second >= 1) {
                const std::int64_t contents[] = {101, 102, 301, 302, 401};
                record["boxitem"] = contents[rng_.between(0, 4)];
                record["boxcount"] = rng_.between(1, 3);
                bump(feature::kChestOpened);
            } else {
                record["boxitem"] = 0;
                record["boxcount"] = 0;
                bump(feature::kChestLeft);
            }
        }
    }
    log.push_back(exp);
    log.push_back(gold);
    log.push_back(std::move(equipment));
    log.push_back(essence);
    log.push_back(diamonds);
    log.push_back(std::move(items));
    log.push_back(std::move(activity));
}

// ---- Replies ----

json GameServer::fightReply(const std::string& name, const json& params, const Player& p) {
    if (name == "pve" && rng_.chance(0.02)) {
        bump(feature::kRework);
        json summary = {{"fights", rng_.between(1, 30)},
                        {"win", rng_.between(0, 30)},
                        {"exp", rng_.between(100, 5000)},
                        {"gold", rng_.between(100, 5000)}};
        return json::array({1,
                            {{"type", "rework"},
                             {"log", summary},
                             {"boxs", json::array({{{"itemid", 211}, {"count", 1}}})}}});
    }
    const std::string type = name == "getAct53Fight" ? "pvp53" : name;
    json record = battleRecord(type, params, p);
    json reply = json::array({1, std::move(record)});
    if (name == "pva") reply.push_back(rng_.between(5, 50));
    return reply;
}

json GameServer::quickReply(const Player& p) {
    const int quota = 3 + 2 * static_cast<int>(std::clamp(p.vip, 0.0, 15.0));
    auto failStatus = [&]() -> json {
        if (rng_.chance(0.2)) {
            bump(feature::kQuickOddStatus);
            return rng_.chance(0.5) ? json(-1) : json(2);
        }
        return 0;
    };
    if (quickUsed_ >= quota) {
        bump(feature::kQuickQuota);
        if (rng_.chance(0.3)) quickUsed_ = 0;  // a new day
        return json::array({failStatus(), 1});
    }
    if (rng_.chance(0.08)) {
        bump(feature::kQuickDiamonds);
        return json::array({failStatus(), 2});
    }
    ++quickUsed_;
    bump(feature::kQuick);
    const double level = std::clamp(p.level, 1.0, 1e6);
    const std::int64_t fights = rng_.between(5, 30);
    json log = {{"fights", fights},
                {"win", rng_.between(fights / 2, fights)},
                {"exp", whole(level * fights * 10)},
                {"gold", whole(level * fights * 5)}};
    json boxs = json::array();
    if (rng_.chance(0.5)) boxs.push_back({{"itemid", 211 + rng_.between(0, 3)}, {"count", 1}});
    return json::array(
        {1, {{"type", "pvequick"}, {"log", std::move(log)}, {"boxs", std::move(boxs)}}});
}

json GameServer::starsReply(const Player& p) {
    json stars = json::object();
    std::int64_t all = 0;
    const std::int64_t reached =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(p.umid), 1, world_.mapCount);
    for (std::int64_t m = 1; m <= reached; ++m) {
        auto it = mapStats_.find(m);
        const std::int64_t s =
            it == mapStats_.end() ? 0 : std::min<std::int64_t>(3, it->second.wins / 3);
        stars[std::to_string(m)] = s;
        all += s;
    }
    return json::array({1, std::move(stars), {{"allstar", all}, {"maxstar", 3 * world_.mapCount}}});
}

json GameServer::normalReply(const std::string& name, const json& params, const Player& p) {
    static const char* const kFights[] = {"pve", "pvp", "pvb", "jypvb",
                                          "pvt", "pva", "pvz", "getAct53Fight"};
    for (const char* f : kFights) {
        if (name == f) return fightReply(name, params, p);
    }
    if (name == "pvequick") return quickReply(p);
    if (name == "jystars") return starsReply(p);
    bump(feature::kUnknownCommand);
    return json::array({0, "服务器暂不支持" + name});
}

client::ServerAnswer GameServer::answer(const std::string& name, const json& params) {
    Player p = player();
    if (const double reached = world_.levelReached(p.level, p.exp); reached != p.level) {
        p.level = reached;
        if (levelSink_) levelSink_(reached);
        if (!playerSource_) player_.level = reached;
    }
    ++serial_;
    bump("command:" + name);
    client::ServerAnswer a;
    a.delay = rng_.range(options_.minDelay, options_.maxDelay);
    json reply = normalReply(name, params, p);
    std::optional<Misbehaviour> m;
    if (options_.hostile) m = pickMisbehaviour(name, reply);
    if (m) {
        bump(std::string("misbehaviour:") + misbehaviourName(*m));
        misbehave(*m, name, reply, a);
    }
    AnswerNote note;
    note.serial = serial_;
    note.command = name;
    note.params = params;
    note.delay = *a.delay;
    note.networkError = a.networkError;
    note.noAnswer = a.noAnswer;
    note.misbehaviour = m;
    if (!a.networkError && !a.noAnswer) {
        const json& record = at1(reply, 2);
        if (reply.is_array() && tonum(at1(reply, 1)) == 1 && record.is_object() &&
            field(record, "type").is_string()) {
            note.recordType = field(record, "type").get<std::string>();
            const json& log = field(record, "log");
            if (log.is_array() && (at1(log, 1).is_number() || at1(log, 1).is_string())) {
                note.result = tonum(at1(log, 1));
            }
        }
        note.rewards = rewardsOfReply(reply);
        if (name == "pva") note.diamondsSpent = client::diamondsSpent(reply);
        rewardsSent_ += note.rewards;
    }
    if (a.noAnswer) {
        bump("sent:no_answer");
    } else if (a.networkError) {
        bump("sent:network_error");
    } else if (!note.recordType.empty()) {
        bump("sent:record:" + note.recordType);
        if (note.result == 1) bump("sent:won");
        if (note.result == 0) bump("sent:lost");
        if (note.result != 1 && note.result != 0 && note.result != -1) bump("sent:fled");
    } else {
        bump("sent:other");
    }
    a.reply = std::move(reply);
    if (options_.keepAnswers) notes_.push_back(note);
    last_ = std::move(note);
    return a;
}

}  // namespace sim
