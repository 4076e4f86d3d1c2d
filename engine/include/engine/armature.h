#pragma once
// Skeletal animations (armatures) and sheet frame animations on the virtual clock.
//
// Animation data is a JSON file of ours per animation, res/anim/<name>.json:
//
//   { "movements": [ { "name": "1_m_1_stand", "duration": 1.0, "loop": true },
//                    { "name": "1_m_1_attack", "duration": 0.6, "loop": false } ] }
//
// "duration" in seconds (>= 0), "loop" the movement's own loop setting. Movement names are
// unique within a file. An armature is made by the animation's name once its data is loaded:
//
//   ArmatureDataManager::instance().load("yz1");
//   auto a = Armature::create("yz1");
//   a->setCompletionListener([](Armature& a, const std::string& movement) { ... });
//   a->play("1_m_1_attack", 0);   // once: completion reported 0.6 s later
//
// Completion is reported only for a movement that plays once, one duration after play(),
// on the clock. A looping movement never reports. play() again, stop() and removing the node
// from its parent cancel the pending report.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/director.h"
#include "engine/node.h"

namespace engine {

struct MovementData {
    std::string name;
    double duration = 0;  // seconds
    bool loop = false;
};

struct ArmatureData {
    std::string name;
    std::vector<MovementData> movements;
    const MovementData* find(const std::string& movement) const;
    // Movements by name, for data of many movements; find() goes through the list where the
    // index does not match it.
    std::unordered_map<std::string, std::size_t> index;
    void buildIndex();
};

// Loaded animation data, process-wide.
class ArmatureDataManager {
  public:
    static ArmatureDataManager& instance();

    // Loads res/anim/<name>.json unless already loaded. Throws std::runtime_error naming the
    // file and the fault for a missing or malformed file.
    const ArmatureData& load(const std::string& name);
    // Adds data directly (tests, generated data); replaces data of that name.
    void add(ArmatureData data);
    // Parses data text; `source` names it in errors.
    static ArmatureData parse(const std::string& name, const std::string& text,
                              const std::string& source);
    bool isLoaded(const std::string& name) const { return data_.count(name) != 0; }
    const ArmatureData* find(const std::string& name) const;
    void clear() { data_.clear(); }

  private:
    std::map<std::string, std::shared_ptr<const ArmatureData>, std::less<>> data_;
    friend class Armature;
};

class Armature : public Node {
  public:
    // Throws std::runtime_error when no data of that name is loaded.
    static std::shared_ptr<Armature> create(const std::string& name);
    explicit Armature(std::shared_ptr<const ArmatureData> data);
    // The node as an armature, or nullptr when it is none (or null): as a dynamic cast, by a
    // flag of the node.
    static std::shared_ptr<Armature> from(const NodePtr& node) {
        if (!node || !node->armature_) return nullptr;
        return std::static_pointer_cast<Armature>(node);
    }
    // A pending report goes with it.
    ~Armature() override;

    const std::string& armatureName() const { return data_->name; }
    const ArmatureData& data() const { return *data_; }

    // Plays a movement: loop < 0 uses the movement's loop setting, 0 plays it once, > 0 loops.
    // Throws std::runtime_error naming the armature and the movement when it has no such
    // movement (the current movement is then left as it was).
    void play(const std::string& movement, int loop = -1);
    // Stops the current movement (no completion is reported).
    void stop();

    // The movement last played ("" before any), whether it loops, whether it is still playing
    // (a looping movement plays until replaced or stopped; a once movement until its report).
    const std::string& currentMovement() const;
    bool isLooping() const { return looping_; }
    bool isPlaying() const { return playing_; }
    // The movements played last, oldest first: at most kPlayedKept of them, so a layer that
    // plays all day keeps a bounded list. playCount() counts every play.
    static constexpr std::size_t kPlayedKept = 16;
    std::vector<std::string> playedMovements() const;
    std::uint64_t playCount() const { return plays_; }

    using CompletionListener = std::function<void(Armature&, const std::string& movement)>;
    void setCompletionListener(CompletionListener fn) {
        listener_ = std::move(fn);
        ++listenerSets_;
    }

  protected:
    void onDetached() override;

  private:
    void cancelReport();
    const MovementData* findMovement(const std::string& movement) const;

    std::shared_ptr<const ArmatureData> data_;
    // Movements of data_, which the armature keeps: a play copies no name.
    const MovementData* current_ = nullptr;
    bool looping_ = false;
    bool playing_ = false;
    // The last kPlayedKept plays in a ring: the play plays_ - 1 is at (plays_ - 1) % kPlayedKept.
    std::array<const MovementData*, kPlayedKept> played_{};
    std::uint64_t plays_ = 0;
    TimerId report_ = 0;
    CompletionListener listener_;
    std::uint64_t listenerSets_ = 0;  // counts setCompletionListener calls
};

// A frame animation from a sprite sheet: the frames named by `frameFormat` with the numbers
// 1 to `count` ("new_%02d.png" gives new_01.png ... ), shown at `rate` frames a second and
// repeated for ever from the moment it is made. The format may hold one %d, %Nd or %0Nd and
// %% (anything else is std::invalid_argument). The sheet image must be a packaged image; the
// frame list file is only recorded. The current frame follows the clock.
class FrameAnimation : public Node {
  public:
    static std::shared_ptr<FrameAnimation> create(const std::string& frameListFile,
                                                  const std::string& sheetImage,
                                                  const std::string& frameFormat, int count,
                                                  double rate);
    FrameAnimation(std::string frameListFile, std::string sheetImage,
                   std::vector<std::string> frames, double rate);

    const std::string& frameListFile() const { return list_; }
    const std::string& sheetImage() const { return sheet_; }
    const std::vector<std::string>& frames() const { return frames_; }
    double rate() const { return rate_; }
    // Index (0-based) and name of the frame shown now.
    std::size_t currentFrameIndex() const;
    const std::string& currentFrame() const { return frames_[currentFrameIndex()]; }

  private:
    std::string list_, sheet_;
    std::vector<std::string> frames_;
    double rate_;
    Ticks start_;
};

// Formats a frame name: one whole-number field (%d, %Nd, %0Nd) and %%. Throws
// std::invalid_argument for any other conversion or for more than one field.
std::string formatFrameName(const std::string& format, int number);

}  // namespace engine
