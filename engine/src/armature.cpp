/*
 * Turns JSON animation data into tables of named, timed movements, plays those movements against
 * the director's clock, and works out which frame of a sprite-sheet animation is due. Data has to
 * be registered by the manager's load or add before an armature is created, because creation looks
 * it up and does not read files. Playing a movement draws nothing here: it records the state and,
 * for a movement that does not loop, schedules one completion report. A new play, a stop, a detach
 * or the armature's death cancels a pending report. Frame animations need no timer, since their
 * frame is computed from the clock when asked for.
 */
#include "engine/armature.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/json_reader.h"
#include "engine/resources.h"
#include "pool.h"

namespace engine {

using nlohmann::json;

// The index is trusted just when its size matches the list and the entry it gives still bears the
// name; otherwise the list is scanned, so data filled in by hand works too. The pointer aims into
// the movements vector and is good while that vector is unchanged.
const MovementData* ArmatureData::find(const std::string& movement) const {
    if (index.size() == movements.size() && !index.empty()) {
        auto it = index.find(movement);
        if (it != index.end() && it->second < movements.size() &&
            movements[it->second].name == movement)
            return &movements[it->second];
    }
    for (const auto& m : movements)
        if (m.name == movement) return &m;
    return nullptr;
}

// emplace keeps the first of two equal names. Three movements with two called "run" give an index
// of 2 entries, so find sees 2 != 3 and scans, which also returns the first.
void ArmatureData::buildIndex() {
    index.clear();
    for (std::size_t i = 0; i < movements.size(); ++i) index.emplace(movements[i].name, i);
}

ArmatureDataManager& ArmatureDataManager::instance() {
    static ArmatureDataManager m;
    return m;
}

ArmatureData ArmatureDataManager::parse(const std::string& name, const std::string& text,
                                        const std::string& source) {
    auto fail = [&](const std::string& what) -> void {
        throw std::runtime_error(source + ": " + what);
    };
    const json doc = base::readJson(text, source, kLargestAnimation);
    if (!doc.is_object() || !doc.contains("movements") || !doc["movements"].is_array())
        fail("animation data must be an object with a \"movements\" array");
    for (const auto& [k, v] : doc.items())
        if (k != "movements") fail("unknown key \"" + k + "\"");
    ArmatureData data;
    data.name = name;
    const json& movements = doc["movements"];
    data.movements.reserve(movements.size());
    // The index is made as the movements are read, and tells a name that appears twice.
    data.index.reserve(movements.size());
    for (std::size_t i = 0; i < movements.size(); ++i) {
        const json& m = movements[i];
        auto where = [i] { return "movement " + std::to_string(i); };
        if (!m.is_object()) fail(where() + " must be an object");
        MovementData md;
        for (const auto& [k, v] : m.items()) {
            if (k == "name") {
                if (!v.is_string() || v.get_ref<const std::string&>().empty())
                    fail(where() + ": \"name\" must be a non-empty text");
                md.name = v.get_ref<const std::string&>();
            } else if (k == "duration") {
                // A value that is not a number becomes -1, so get is never called on the wrong
                // type. The upper bound of 1e6 seconds is below the 1e9 that secondsToTicks
                // accepts, so a parsed duration can be scheduled without throwing.
                const double d = v.is_number() ? v.get<double>() : -1;
                if (!v.is_number() || !std::isfinite(d) || d < 0 || d > 1e6)
                    fail(where() + ": \"duration\" must be a number of seconds >= 0");
                md.duration = d;
            } else if (k == "loop") {
                if (!v.is_boolean()) fail(where() + ": \"loop\" must be true or false");
                md.loop = v.get<bool>();
            } else {
                fail(where() + ": unknown key \"" + k + "\"");
            }
        }
        if (md.name.empty()) fail(where() + ": missing \"name\"");
        // Looked up in the JSON itself, because 0 is a legal duration and md.duration alone cannot
        // tell it from a missing one.
        if (!m.contains("duration")) fail(where() + " (" + md.name + "): missing \"duration\"");
        // The stored position is the one md takes in the push_back below, so the two must stay
        // together.
        if (!data.index.emplace(md.name, data.movements.size()).second)
            fail("movement \"" + md.name + "\" appears twice");
        data.movements.push_back(std::move(md));
    }
    return data;
}

// Parsing happens before the map is touched, so a failed load leaves nothing cached. The name is
// checked on a cache miss alone: data registered through add may have a name that is refused here.
// The reference stays good until add replaces the entry, unless something else shares the data.
const ArmatureData& ArmatureDataManager::load(const std::string& name) {
    if (auto it = data_.find(name); it != data_.end()) return *it->second;
    // The name must be a bare file name: "hero" becomes "anim/hero.json", while "../hero" is
    // refused.
    if (name.empty() || name.find("..") != std::string::npos ||
        name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        throw std::runtime_error("bad animation name: \"" + name + "\"");
    const std::string path = "anim/" + name + ".json";
    if (!Resources::instance().exists(path))
        throw std::runtime_error("animation data not found: " + path);
    auto data = std::make_shared<const ArmatureData>(
        parse(name, Resources::instance().readText(path, kLargestAnimation), path));
    return *data_.emplace(name, std::move(data)).first->second;
}

// Replaces data of the same name. Armatures made earlier share ownership of the old data and go on
// using it.
void ArmatureDataManager::add(ArmatureData data) {
    data.buildIndex();
    // Copied first, because the move in the next statement would leave data.name unfit to serve as
    // the key.
    std::string name = data.name;
    data_[name] = std::make_shared<const ArmatureData>(std::move(data));
}

const ArmatureData* ArmatureDataManager::find(const std::string& name) const {
    auto it = data_.find(name);
    return it == data_.end() ? nullptr : it->second.get();
}

// ---- Armature ---------------------------------------------------------------------------

std::shared_ptr<Armature> Armature::create(const std::string& name) {
    auto& mgr = ArmatureDataManager::instance();
    auto it = mgr.data_.find(name);
    if (it == mgr.data_.end())
        throw std::runtime_error("armature \"" + name +
                                 "\" made before its animation data was loaded");
    auto a = pool::make<Armature>(it->second);
    a->setName(name);
    return a;
}

Armature::Armature(std::shared_ptr<const ArmatureData> data) : data_(std::move(data)) {
    armature_ = true;
}

Armature::~Armature() {
    if (report_) cancelReport();
}

// A handle of 0, or one whose timer has already fired, is not found in the timer table, so calling
// this with nothing pending does nothing.
void Armature::cancelReport() {
    Director::instance().unschedule(report_);
    report_ = 0;
}

const MovementData* Armature::findMovement(const std::string& movement) const {
    // A layer goes back and forth between a few movements: the last ones played are looked at
    // before the file's index.
    const std::uint64_t recent = std::min<std::uint64_t>(plays_, 4);
    // Newest first: after two plays this looks at slots 1 and 0. The pointers stay good because
    // data_ keeps the constant movement table alive.
    for (std::uint64_t i = 1; i <= recent; ++i) {
        const MovementData* m = played_[(plays_ - i) % kPlayedKept];
        if (m->name == movement) return m;
    }
    return data_->find(movement);
}

// Both checks come before anything changes, so a play that throws leaves the current movement and
// its pending report as they were.
void Armature::play(const std::string& movement, int loop) {
    const MovementData* m = findMovement(movement);
    if (!m)
        throw std::runtime_error("armature \"" + data_->name + "\" has no movement \"" + movement +
                                 "\"");
    // Without an owner the report could not lock the armature and would silently never arrive.
    if (weak_from_this().expired())
        throw std::logic_error("Armature::play on an armature not owned by a shared_ptr");
    cancelReport();
    current_ = m;
    // A negative loop takes the file's setting, 0 plays once, and a positive value repeats.
    looping_ = loop < 0 ? m->loop : loop > 0;
    playing_ = true;
    played_[plays_ % kPlayedKept] = m;
    ++plays_;
    // A looping movement has no end, so the completion listener is not called for it.
    if (looping_) return;
    // The report holds the armature only by its address (small enough to need no allocation):
    // an armature that dies takes its pending report along, and one still owned is held for
    // the call.
    report_ = Director::instance().performWithDelay(m->duration, [this, m] {
        auto self = weak_from_this().lock();
        if (!self) return;
        // Cleared before the listener runs: a listener that calls play stores a new handle here,
        // and clearing it afterwards would leave that report impossible to cancel.
        report_ = 0;
        playing_ = false;
        if (!listener_) return;
        // The listener is moved out for its call, so that it stays alive if it replaces
        // itself, and goes back afterwards, thrown or not, unless a new one was set meanwhile.
        struct Back {
            Armature& a;
            CompletionListener fn;
            std::uint64_t sets;
            ~Back() {
                if (a.listenerSets_ == sets) a.listener_ = std::move(fn);
            }
        } back{*this, std::move(listener_), listenerSets_};
        // A moved-from std::function has an unspecified state, so it is emptied explicitly.
        listener_ = nullptr;
        // The lock in self outlives back, so the armature, its data and m->name stay valid even if
        // the listener drops the last other owner.
        back.fn(*this, m->name);
    });
}

// Keeps giving the last movement's name after it ended or was stopped; it is empty until the first
// play.
const std::string& Armature::currentMovement() const {
    static const std::string none;
    return current_ ? current_->name : none;
}

// Gives names oldest first. Once the ring has wrapped, counting up from plays_ - kept still
// follows play order, since each count is mapped to its slot by the modulo.
std::vector<std::string> Armature::playedMovements() const {
    std::vector<std::string> names;
    const std::uint64_t kept = std::min<std::uint64_t>(plays_, kPlayedKept);
    names.reserve(kept);
    for (std::uint64_t i = plays_ - kept; i < plays_; ++i)
        names.push_back(played_[i % kPlayedKept]->name);
    return names;
}

// Ends the movement without calling the listener.
void Armature::stop() {
    cancelReport();
    playing_ = false;
}

void Armature::onDetached() {
    stop();
}

// ---- Frame animations --------------------------------------------------------------------

std::string formatFrameName(const std::string& format, int number) {
    // Parsed by hand rather than given to printf, so a format from outside can do no more than
    // place one number. "hero_%04d.png" with 7 gives "hero_0007.png".
    std::string out;
    int fields = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool zero = j < format.size() && format[j] == '0';
        if (zero) ++j;
        int width = 0;
        // Stopping at 100 keeps width from overflowing: it never passes 999. For "%100d" the loop
        // ends with width 100, which is refused below.
        while (j < format.size() && format[j] >= '0' && format[j] <= '9' && width < 100)
            width = width * 10 + (format[j++] - '0');
        if (j >= format.size() || format[j] != 'd' || width >= 100)
            throw std::invalid_argument("frame name format \"" + format +
                                        "\": only %d, %Nd and %0Nd are allowed");
        if (++fields > 1)
            throw std::invalid_argument("frame name format \"" + format +
                                        "\" has more than one field");
        // Widened before the minus sign, because negating the smallest int would overflow.
        std::string digits = std::to_string(number < 0 ? -static_cast<long long>(number) : number);
        std::string sign = number < 0 ? "-" : "";
        std::size_t len = sign.size() + digits.size();
        // Zeros go after the sign and spaces before it: -7 has length 2, so "%04d" gives "-007"
        // and "%4d" gives two spaces and "-7".
        if (static_cast<std::size_t>(width) > len) {
            std::string pad(width - len, zero ? '0' : ' ');
            out += zero ? sign + pad + digits : pad + sign + digits;
        } else {
            out += sign + digits;
        }
        // j stands on the 'd'; the loop's own increment steps past it.
        i = j;
    }
    if (fields == 0)
        throw std::invalid_argument("frame name format \"" + format + "\" has no number field");
    return out;
}

std::shared_ptr<FrameAnimation> FrameAnimation::create(const std::string& frameListFile,
                                                       const std::string& sheetImage,
                                                       const std::string& frameFormat, int count,
                                                       double rate) {
    if (count < 1 || count > 100000)
        throw std::invalid_argument("frame animation needs 1 or more frames");
    if (!std::isfinite(rate) || rate <= 0)
        throw std::invalid_argument("frame rate must be above 0");
    Resources::instance().imageSize(sheetImage);  // a missing sheet is an error naming it
    std::vector<std::string> frames;
    // Frame names count from 1, while currentFrameIndex counts from 0. The check that count is at
    // least 1 also keeps the modulo there from dividing by zero.
    for (int i = 1; i <= count; ++i) frames.push_back(formatFrameName(frameFormat, i));
    return std::make_shared<FrameAnimation>(frameListFile, sheetImage, std::move(frames), rate);
}

FrameAnimation::FrameAnimation(std::string frameListFile, std::string sheetImage,
                               std::vector<std::string> frames, double rate)
    : list_(std::move(frameListFile)),
      sheet_(std::move(sheetImage)),
      frames_(std::move(frames)),
      rate_(rate),
      start_(Director::instance().nowTicks()) {
    setAnchorPoint({0.5, 0.5});
}

// The animation repeats endlessly from its construction. With 3 frames at rate 10, 0.75 seconds
// gives 7.5, floored to 7, and 7 % 3 shows index 1.
std::size_t FrameAnimation::currentFrameIndex() const {
    Ticks elapsed = Director::instance().nowTicks() - start_;
    if (elapsed < 0) elapsed = 0;  // the clock was reset since
    // Ticks times rate first: a frame boundary at a whole tick is met exactly, where seconds
    // times rate (0.29 * 100) can fall just short of it.
    auto shown = static_cast<std::uint64_t>(
        std::floor(static_cast<double>(elapsed) * rate_ / static_cast<double>(kTicksPerSecond)));
    return static_cast<std::size_t>(shown % frames_.size());
}

}  // namespace engine
