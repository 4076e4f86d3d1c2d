/*
 * Plays the fighting screen against a simulated server on a virtual clock and gathers a
 * RunSummary. runMainJob() wires a client, a server, a printer and the screen together, then moves
 * the clock in steps; the calls the client logs flow through its sinks to the printer, which
 * builds the summary as it goes. A hostile job adds a RandomClient, driven after each step, and a
 * watch that then checks the state it leaves behind. The clock is one shared instance, so it is
 * reset at both ends, and the sinks come off before the screen is destroyed.
 */
#include "battle_main.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "battle_server.h"
#include "battle_trace.h"
#include "boss/battle_ui.h"
#include "boss/soak_watch.h"
#include "client/senders.h"
#include "client/widgets.h"
#include "engine/director.h"

namespace orvel::cli::battle {

namespace {

// A request the server never answers ends as a network error after this long, as the
// client's network layer would have it.
constexpr double kRequestTimeout = 60;

// The rest of the client at seeded random times: interrupts, queued fights, quick battle
// and answers to open dialogs.
class RandomClient {
  public:
    RandomClient(std::uint64_t seed, boss::BattleUI& ui, client::StandardClient& c,
                 client::Server& server)
        : state_(seed * 0xD1B54A32D192ED03ull + 7), ui_(ui), c_(c), server_(server) {
        // The first call waits a gap too, so nothing is called at time 0.
        next_ = gap();
    }
    // Makes the calls due by `now`.
    void run(double now) {
        // One step of the clock can pass several due times, as gaps may be shorter than a step.
        // All of them are made up here, at the same clock time, and next_ grows from the due time
        // rather than from `now`, so the step size does not shift the schedule.
        while (next_ <= now) {
            call();
            next_ += gap();
        }
    }
    const json& calls() const { return calls_; }
    long long total() const { return total_; }

  private:
    // SplitMix64: plain integer arithmetic, so a seed gives the same calls with any standard
    // library.
    std::uint64_t rnd() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(rnd() % static_cast<std::uint64_t>(n)); }
    // Never 0, or the loop in run() could not move past `now`.
    double gap() { return 5 + below(295); }  // 5 to 300 s
    // A reply for a fight that another part of the client hands to the screen. It is taken from
    // the server directly, not through the sender, and relabelled with the wanted type; a reply of
    // another shape, as a hostile server may give, passes through as it is.
    json handedOver(const std::string& type) {
        client::ServerAnswer a = server_.answer("pve", json::array({c_.map.mapid, 0, 0}));
        json reply = a.reply;
        if (reply.is_array() && reply.size() > 1 && reply[1].is_object()) reply[1]["type"] = type;
        return reply;
    }
    void call() {
        static const char* kKinds[] = {"pvw", "rvr", "pvk", "pvm"};
        // Drawn on every call, even when unused. Adding, removing or reordering draws changes all
        // later calls of a seed.
        const json player = {{"uid", 100 + below(50)}, {"uname", "对手"}};
        // Of 14 equal chances, 0 to 9 make one call each, 10 and 11 both start a quick battle, and
        // 12 and 13 only answer a dialog.
        const int what = below(14);
        std::string name;
        switch (what) {
            case 0: name = "onDeviceActive"; ui_.onDeviceActive(); break;
            case 1: name = "onNextFightAtOnce"; ui_.onNextFightAtOnce(); break;
            case 2: {
                const std::string type = kKinds[below(4)];
                name = "onNextWBFightAtOnce";
                ui_.onNextWBFightAtOnce(handedOver(type), type);
                break;
            }
            case 3: name = "addPvpBattle"; ui_.addPvpBattle(player); break;
            case 4: name = "addPvp53Battle"; ui_.addPvp53Battle(player); break;
            case 5: name = "addPkBoss"; ui_.addPkBoss(1 + below(10)); break;
            case 6: name = "addPkJYBoss"; ui_.addPkJYBoss(1 + below(10)); break;
            case 7: name = "addPvt"; ui_.addPvt(1 + below(30), "塔"); break;
            case 8: name = "addPva"; ui_.addPva(1 + below(30), "渊"); break;
            case 9: name = "addPvz"; ui_.addPvz(1 + below(20)); break;
            case 10:
            case 11: name = "quickBattle"; ui_.quickBattle(); break;
            default: name = "answer"; break;
        }
        // Any dialog still open gets its button pressed now and then (a quick battle's yes,
        // a tips dialog, the re-login OK).
        if (what >= 10 && !c_.alerts.dialogs.empty()) {
            // Only the newest dialog is looked at. pressed_ remembers positions in the list, so
            // the same entry is not pressed twice.
            const std::size_t last = c_.alerts.dialogs.size() - 1;
            if (pressed_.insert(last).second) c_.alerts.press(last);
        }
        calls_[name] = calls_.value(name, 0) + 1;
        ++total_;
    }

    std::uint64_t state_;
    boss::BattleUI& ui_;
    client::StandardClient& c_;
    client::Server& server_;
    double next_ = 0;
    json calls_ = json::object();
    long long total_ = 0;
    std::set<std::size_t> pressed_;
};

// A report line as the screen's "line" note shows it.
json lineJson(std::span<const client::LineElement> line) {
    json elements = json::array();
    for (const auto& e : line)
        elements.push_back({{"text", e.text}, {"size", e.size}, {"color", {e.r, e.g, e.b}}});
    return {{"elements", std::move(elements)}};
}

}  // namespace

// Without a level the player starts at 10. The log reads the shared clock at each call, so its
// stamps follow the virtual time.
void setUpClient(client::StandardClient& c, bool keys, std::optional<double> level) {
    c.loadPackagedTables();
    c.language.setTexts(client::StandardLanguage::packagedTexts());
    c.language.setShowKeys(keys);
    c.user.ulv = level.value_or(10);
    c.log.setClock([] { return engine::Director::instance().now(); });
}

RunSummary runMainJob(const MainJob& job, std::ostream& out) {
    auto& clock = engine::Director::instance();
    // The loop below compares the clock with job.seconds directly, so the run has to start from
    // zero.
    clock.reset();
    client::StandardClient c;
    setUpClient(c, job.keys, job.level);
    ServerChoice server = serverFactory()(ServerSetup{job.seed, &c, job.hostile});
    auto sender = std::make_unique<client::ServerCommandSender>(&c.log, *server.server,
                                                                client::engineLater(), server.delay);
    sender->setTimeout(kRequestTimeout);
    c.setSender(std::move(sender));

    const std::string verb = c.language.ML("ui_Battle_Get");
    // With a JSON summary the printer still counts everything but prints nothing, and rewriting in
    // place is off as well.
    ReportPrinter printer(
        out, {!job.summaryJson, job.color, job.inPlace && !job.summaryJson, job.columns, verb});
    // Declared before the sinks that capture it by reference; it stays empty unless the job is
    // hostile, so each sink tests it.
    std::unique_ptr<boss::SoakWatch> watch;
    // Only the calls the report or the watch read are made; the report's lines come typed.
    c.log.setSink(
        [&](const client::Call& call, double t) {
            if (ReportPrinter::reads(call.who, call.what)) printer.onCall(call, t);
            if (watch) watch->observe(call, t);
            if (job.observer) job.observer(call, t);
        },
        false,
        [&](std::string_view who, std::string_view what) {
            // Has to cover what both readers need: a call refused here reaches neither of them,
            // nor the observer.
            return ReportPrinter::reads(who, what) || (watch && boss::SoakWatch::reads(who, what));
        });
    // Lines take this path alone, since ReportPrinter::reads() does not ask for the "line" call.
    // The observer gets each one rebuilt as that call.
    c.log.setLineSink([&](std::span<const client::LineElement> line, double t) {
        printer.onLine(line, t);
        if (watch) watch->observeLine(t);
        if (job.observer) job.observer({"screen", "line", lineJson(line)}, t);
    });

    const auto wallStart = std::chrono::steady_clock::now();
    {
        // This scope ends the screen's life before the clock is reset below.
        boss::BattleUI screen(c.context());
        screen.trace = &c.log;
        screen.create();
        printer.summary.before = playerValues(c);
        std::unique_ptr<RandomClient> others;
        if (job.hostile) {
            watch = std::make_unique<boss::SoakWatch>(screen, c);
            c.log.readsChanged();  // the watch reads more
            others = std::make_unique<RandomClient>(job.seed, screen, c, *server.server);
        }
        // An error that leaves the clock is the screen's fault; the watch notes it and the
        // run goes on (without a watch it ends the run, as it would end the client).
        auto advance = [&](double seconds) {
            try {
                clock.advance(seconds);
            } catch (const std::exception& e) {
                if (!watch) throw;
                watch->escaped(e.what());
            }
        };
        // Called outside advance(), so an error thrown here ends the run even with a watch.
        screen.startNextBattle();
        advance(0);
        // Paced: small steps, each waiting for the wall clock to catch up.
        const double step = job.realtime ? 0.05 : job.hostile ? 10 : 60;
        // The small slack keeps rounding in the clock from causing one more, vanishing step.
        while (clock.now() < job.seconds - 1e-9 && out && !(job.interrupted && job.interrupted())) {
            // The last step is cut to fit: 605 s at 60 s a step is ten full steps and one of 5 s.
            advance(std::min(step, job.seconds - clock.now()));
            // Calls first, then the check, so that the watch sees what they did to the screen.
            if (others) others->run(clock.now());
            if (watch) watch->check(clock.now());
            if (job.realtime) {
                out << std::flush;
                // The target is counted from the start, not from the last step, so delays do not
                // add up: after a slow step the wait returns at once until the wall clock is
                // matched again.
                std::this_thread::sleep_until(
                    wallStart + std::chrono::microseconds(clock.nowTicks()));
            }
        }
        // Ends an open countdown line and settles the unfinished fights, both needed before the
        // summary is shown.
        printer.close();
        if (watch) {
            watch->finish(clock.now());
            printer.summary.soak = watch->summary();
            printer.summary.soak["clientCalls"] = others->total();
            printer.summary.soak["calls"] = others->calls();
        }
        printer.summary.after = playerValues(c);
        // Read before the reset below clears it.
        printer.summary.virtualSeconds = clock.now();
        // Calls made while the screen is torn down must not reach the printer or the watch.
        c.log.setSink(nullptr, false);
        c.log.setLineSink(nullptr);
    }
    clock.reset();
    printer.summary.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    printer.summary.seed = job.seed;
    if (job.summaryJson) {
        out << jsonText(summaryJson(printer.summary)) << "\n";
    } else {
        printSummary(out, printer.summary, c.config);
    }
    return printer.summary;
}

}  // namespace orvel::cli::battle
