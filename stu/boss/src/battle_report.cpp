// The battle report: one rich-text widget per line in `battle_log`, each starting where the
// one before it ends; the report scrolls up so that the newest line ends on its bottom edge and
// drops the lines that have gone well above its top edge, so an idle screen that writes for
// hours holds only a screenful of line widgets.
#include <algorithm>

#include "boss/battle_ui.h"

namespace boss {

namespace {

constexpr int kLineZ = 10;

engine::RichElementPtr toElement(client::RichElement&& e) {
    return engine::RichElementText::create(0, e.color, 255, std::move(e.text), "", e.size);
}

double bottomOf(const engine::RichText& line) {
    return line.position().y - line.laidOutHeight();
}

}  // namespace

std::shared_ptr<engine::RichText> BattleUI::addRichText() {
    auto log = widget("battle_log");
    if (!log) return nullptr;
    const engine::Size size = log->contentSize();
    auto line = engine::RichText::create();
    // Sized like the report, so that its elements wrap at the report's width.
    line->ignoreContentAdaptWithSize(false);
    line->setContentSize(size);
    line->setAnchorPoint({0, 1});
    line->setPosition(0, richtext ? bottomOf(*richtext) : size.height);
    log->addChild(line, kLineZ);
    richtextlist.push_back(line);
    richtext = line;
    return line;
}

std::shared_ptr<engine::RichText> BattleUI::appendText(std::vector<client::RichElement> elements) {
    auto line = addRichText();
    if (!line) return nullptr;
    line->reserveElements(elements.size() + 1);
    for (auto& e : elements) line->pushBackElement(toElement(std::move(e)));
    line->pushBackElement(toElement(c.RTE("\n")));
    line->formatText();
    noteLine(line);
    adjustRichText();
    return line;
}

void BattleUI::noteLine(const std::shared_ptr<engine::RichText>& line) {
    if (!trace || !line) return;
    const bool asCall = noting(notedLine_, "line");
    if (!asCall && !trace->wantsLines()) return;
    // Taken out while in use, so that a line written from within the trace gets room of its own.
    std::vector<client::LineElement> elements = std::move(lineElements_);
    elements.reserve(line->elements().size());
    for (const auto& e : line->elements()) {
        if (e->type() != engine::RichElement::Type::Text) continue;
        const auto& t = static_cast<const engine::RichElementText&>(*e);
        const engine::Color3 c3 = t.color();
        elements.push_back({t.text(), c3.r, c3.g, c3.b, t.fontSize()});
    }
    trace->line(elements);
    if (asCall) {
        std::string text;
        json shown = json::array();
        for (const auto& e : elements) {
            text += e.text;
            shown.push_back({{"text", e.text}, {"size", e.size}, {"color", {e.r, e.g, e.b}}});
        }
        note("line", {{"text", text}, {"elements", shown}});
    }
    elements.clear();  // its views end with the line
    lineElements_ = std::move(elements);
}

void BattleUI::adjustRichText() {
    if (!richtext || !adjustRichTextFlag) return;
    const double bottom = bottomOf(*richtext);
    if (bottom >= 0) return;
    const double gap = -bottom;
    // A line goes once its bottom, before this shift, lies at or above H - 400: 60 above the
    // report's top edge. The wait line of a running rest stays, for its countdown.
    const double threshold = H - 400;
    const bool resting = battleState == kResting;
    auto gone = [&](const std::shared_ptr<engine::RichText>& line) {
        if (bottomOf(*line) >= threshold && !(resting && line == waitRichText)) {
            line->removeFromParent();
            return true;
        }
        line->setPosition(line->position().x, line->position().y + gap);
        return false;
    };
    richtextlist.erase(std::remove_if(richtextlist.begin(), richtextlist.end(), gone),
                       richtextlist.end());
}

}  // namespace boss
