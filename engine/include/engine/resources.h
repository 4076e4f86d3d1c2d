#pragma once
// Packaged resources: the root folder, whole text files and the manifest of packaged images.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/node.h"

namespace engine {

// Each side of a packaged image lies in this range (fractions allowed): the largest texture a
// phone loads, and no image thinner than a pixel, which would tile a strip without end.
inline constexpr double kMinImageSide = 1;
inline constexpr double kMaxImageSide = 16384;

// The largest packaged file of each kind, in bytes: layouts and animation data are small, the
// configuration (client tables, skills, texts) grows with the game.
inline constexpr std::size_t kLargestLayout = 4u << 20;
inline constexpr std::size_t kLargestAnimation = 1u << 20;
inline constexpr std::size_t kLargestPackagedFile = 64u << 20;

// A fault of a manifest line, naming the manifest file and line. Loaders that give errors of
// their own the place that asked (a layout's widget) pass this one on unchanged: the fault
// lies in the manifest, not in whoever looked up an image first.
class ManifestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What Resources::readJson makes of a file's text (the fuzz targets feed it their input).
nlohmann::json readJsonText(std::string_view text, const std::string& relativePath,
                            std::size_t largest = kLargestPackagedFile);

class Resources {
  public:
    // The process-wide resources; the root defaults to the build's res/ folder and can be
    // changed with setRoot or the ORVEL_RES environment variable.
    static Resources& instance();

    const std::string& root() const { return root_; }
    void setRoot(std::string root);
    // Changes with every setRoot: what was looked up under an earlier root may differ now.
    std::uint64_t generation() const { return generation_; }

    // Whole text file below the root; throws std::runtime_error naming the path if missing,
    // larger than `largest` bytes (checked before it is read), or if the path is absolute or
    // climbs out of the root ("..").
    std::string readText(const std::string& relativePath,
                         std::size_t largest = kLargestPackagedFile) const;
    // A packaged JSON file read by the rules of base/json_reader.h; a fault names the path,
    // line and column.
    nlohmann::json readJson(const std::string& relativePath,
                            std::size_t largest = kLargestPackagedFile) const;
    bool exists(const std::string& relativePath) const;

    // Size of a packaged image, from the manifests images/*.tsv (path, width, height).
    // Throws std::runtime_error naming the path when no manifest lists it, and ManifestError
    // naming the file and line for a broken manifest line (a size that is no plain decimal
    // number or lies outside kMinImageSide to kMaxImageSide, a missing or extra field).
    Size imageSize(std::string_view imagePath) const;
    std::optional<Size> findImage(std::string_view imagePath) const;
    std::size_t imageCount() const;

  private:
    Resources();
    void loadManifest() const;

    std::string root_;
    std::uint64_t generation_ = 1;
    mutable bool manifestLoaded_ = false;
    // Hashed with lookup by view: every image node of a scene asks for its size, and most
    // paths share a long folder prefix that an ordered map compares again at each level.
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    mutable std::unordered_map<std::string, Size, PathHash, std::equal_to<>> images_;
};

}  // namespace engine
