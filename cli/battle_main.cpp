#include "battle_main.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "battle_server.h"
#include "battle_trace.h"
#include "boss/battle_ui.h"
#include "client/senders.h"
#include "client/widgets.h"
#include "engine/director.h"

namespace orvel::cli::battle {

void setUpClient(client::StandardClient& c, bool keys, std::optional<double> level) {
    c.loadPackagedTables();
    c.language.setTexts(client::StandardLanguage::packagedTexts());
    c.language.setShowKeys(keys);
    c.user.ulv = level.value_or(10);
    c.log.setClock([] { return engine::Director::instance().now(); });
}

RunSummary runMainJob(const MainJob& job, std::ostream& out) {
    auto& clock = engine::Director::instance();
    clock.reset();
    client::StandardClient c;
    setUpClient(c, job.keys, job.level);
    ServerChoice server = serverFactory()(ServerSetup{job.seed, &c});
    c.setSender(std::make_unique<client::ServerCommandSender>(&c.log, *server.server,
                                                              client::engineLater(), server.delay));

    ReportPrinter printer(out, {!job.summaryJson, job.color, job.inPlace && !job.summaryJson});
    c.log.setSink([&](const client::Call& call, double t) { printer.onCall(call, t); }, false);

    const auto wallStart = std::chrono::steady_clock::now();
    {
        boss::BattleUI screen(c.context());
        screen.trace = &c.log;
        screen.create();
        printer.summary.before = playerValues(c);
        screen.startNextBattle();
        clock.advance(0);
        // Paced: small steps, each waiting for the wall clock to catch up.
        const double step = job.realtime ? 0.05 : 60;
        while (clock.now() < job.seconds - 1e-9 && out) {
            clock.advance(std::min(step, job.seconds - clock.now()));
            if (job.realtime) {
                out << std::flush;
                std::this_thread::sleep_until(
                    wallStart + std::chrono::microseconds(clock.nowTicks()));
            }
        }
        printer.close();
        printer.summary.after = playerValues(c);
        printer.summary.virtualSeconds = clock.now();
        c.log.setSink(nullptr, false);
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
