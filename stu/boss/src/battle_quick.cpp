// Quick battle: a fight on the current map that the server fights at once and the offline
// summary dialog sums up. It runs beside the fight cycle and never touches its state.
#include <fmt/format.h>

#include "amounts.h"
#include "boss/battle_ui.h"
#include "colors.h"

namespace boss {

using namespace colors;

namespace {
constexpr engine::Color3 kVip{209, 201, 1};

// printf-style "%d" fields filled in order; the bracket line's texts come from the language
// table, so nothing else in them is a conversion.
std::string fillNumbers(const std::string& format, std::initializer_list<long long> numbers) {
    std::string out;
    auto it = numbers.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'd' &&
            it != numbers.end()) {
            out += std::to_string(*it++);
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}
}  // namespace

int BattleUI::quickBattlePrice(double used) {
    if (used < 1) return 30;
    if (used < 3) return 50;
    if (used < 6) return 90;
    if (used < 10) return 150;
    if (used < 15) return 250;
    return 400;
}

void BattleUI::quickBattle() {
    if (!ui) return;  // shut down: no dialog for a screen that is gone
    const long long vip = client::wholeOf(c.User->vip);
    const json* row = client::ConfigTables::row(c.ConfigData->cfg_vip, vip);
    // A count out of range is reported and shows no dialog.
    double used = 0, quota = 0;
    const bool inRange = runProtected(
        [&] {
            used = checkedAmount(c.User->pvequick, "the quick battles used");
            quota = checkedAmount(row ? client::tonum(client::field(*row, "quickpve")) : 0,
                                  "the quick battles of the VIP level");
        },
        [this](const std::string& message) { c.errors->report(message); });
    if (!inRange) return;
    const long long left = client::wholeOf(quota - used);

    const bool spaced = c.isSkLa("lumen", "CN") || c.isSkin("tobrin", "tobrin2") ||
                        c.isSkin("lumencn", "Corvan");
    const std::string bracket =
        spaced ? "(" + c.ML("ui_Battle_YouAre") + " 贵宾 %d，" + c.ML("ui_Battle_Left") + " %d " +
                     c.ML("ui_Battle_Ci") + ")"
               : "(" + c.ML("ui_Battle_YouAre") + "贵宾%d，" + c.ML("ui_Battle_Left") + "%d" +
                     c.ML("ui_Battle_Ci") + ")";
    const engine::Color3 bracketColor = spaced ? kWhite : engine::Color3{152, 84, 162};
    c.AlertManager->yesno(
        c.ML("ui_Battle_FastFight"),
        {c.RTE(c.ML("ui_Battle_FastFightXiaoHao"), 25, kWhite),
         c.RTE(std::to_string(quickBattlePrice(used)), 25, {255, 0, 255}),
         c.RTE(" " + c.ML("ui_Battle_IfGoOn"), 25, kWhite),
         c.RTE(fillNumbers(bracket, {vip, left}), 20, bracketColor)},
        live([this] {
            c.sendCommand("pvequick",
                          [this, alive = std::weak_ptr<char>(alive_),
                           build = build_](const json& reply) {
                              if (alive.expired() || !ui || build != build_) return;
                              runProtected([&] { quickBattleSuccess(reply); },
                                           [this](const std::string& m) { c.errors->report(m); });
                          },
                          json::array({c.Map->mapid}));
        }));
}

void BattleUI::quickBattleSuccess(const json& reply) {
    client::checkDepth(reply, "the quick battle reply");
    if (client::tonum(client::at1(reply, 1)) == 1) {
        // The server has charged for the fight: the player's values are reloaded whatever
        // the record, also when it is refused.
        try {
            // Only a quick record may come this way: anything else would put a battle on
            // stage beside the cycle.
            const record::Reply r = record::readReply(reply);
            if (record::recordOfReply(r).type != "pvequick") {
                throw record::RecordError("a quick battle reply holds no quick battle record");
            }
            _BattleHandler(reply);
        } catch (...) {
            c.GameUI->loadUinfo();
            throw;
        }
        c.GameUI->loadUinfo();
        return;
    }
    const double status = client::tonum(client::at1(reply, 1));
    const json& why = client::at1(reply, 2);
    const client::QuickFailure failure = client::quickFailure(reply);
    auto openCharge = [dialogs = c.DialogManager] { dialogs->showDialog("Charge"); };
    if (failure == client::QuickFailure::QuotaUsedUp) {
        const long long vip = client::wholeOf(c.User->vip);
        auto quotaOf = [this](long long level) {
            const json* row = client::ConfigTables::row(c.ConfigData->cfg_vip, level);
            return row ? record::textOf(client::field(*row, "quickpve")) : std::string("0");
        };
        std::vector<client::RichElement> text{
            c.RTE(c.ML("ui_Battle_NowYou") + " ", 25, kWhite),
            c.RTE("贵宾" + std::to_string(vip), 25, kVip),
            c.RTE("，" + c.ML("ui_Battle_CanFight"), 25, kWhite),
            c.RTE(quotaOf(vip), 25, kGreen),
            c.RTE(c.ML("ui_Battle_Ci"), 25, kWhite),
            c.RTE("(" + c.ML("ui_Battle_YiYongWan") + ")\n", 25, kRed),
        };
        if (vip < 15) {
            text.push_back(c.RTE(c.ML("ui_Battle_XiaYiJi") + " ", 25, kWhite));
            text.push_back(c.RTE("贵宾" + std::to_string(vip + 1), 25, kVip));
            text.push_back(c.RTE("，" + c.ML("ui_Battle_CanFight"), 25, kWhite));
            text.push_back(c.RTE(quotaOf(vip + 1), 25, kGreen));
            text.push_back(c.RTE(c.ML("ui_Battle_Ci"), 25, kWhite));
            c.AlertManager->yesno(c.ML("ui_Battle_NotEnough"), text, openCharge,
                                  c.ML("ui_Battle_ChongZhi"));
        } else {
            c.AlertManager->ok(c.ML("ui_Battle_ShangXian"), text, nullptr);
        }
    } else if (failure == client::QuickFailure::TooFewDiamonds) {
        c.AlertManager->yesno(c.ML("ui_Battle_NotEnoughDiamond"),
                              {c.RTE(c.ML("ui_Battle_Require") + " ", 25, kWhite)}, openCharge,
                              c.ML("ui_Battle_ChongZhi"));
    } else if (status == 0) {
        c.MessageManager->show(record::textOf(why));
    }
}

}  // namespace boss
