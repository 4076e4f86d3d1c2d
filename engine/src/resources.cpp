#include "engine/resources.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "base/json_reader.h"
#include "base/utf8.h"

#ifndef ORVEL_RES_DIR
#define ORVEL_RES_DIR "res"
#endif

namespace engine {

nlohmann::json readJsonText(std::string_view text, const std::string& relativePath,
                            std::size_t largest) {
    return base::readJson(text, relativePath, largest);
}

namespace fs = std::filesystem;

Resources& Resources::instance() {
    static Resources r;
    return r;
}

Resources::Resources() {
    const char* env = std::getenv("ORVEL_RES");
    root_ = (env && *env) ? env : ORVEL_RES_DIR;
}

void Resources::setRoot(std::string root) {
    root_ = std::move(root);
    ++generation_;
    manifestLoaded_ = false;
    images_.clear();
}

// Packaged resources are named relative to the root and never leave it.
static bool staysBelowRoot(const std::string& relativePath) {
    fs::path p(relativePath);
    if (relativePath.empty() || p.is_absolute() || p.has_root_name()) return false;
    for (const auto& part : p)
        if (part == "..") return false;
    return true;
}

bool Resources::exists(const std::string& relativePath) const {
    if (!staysBelowRoot(relativePath)) return false;
    return fs::is_regular_file(fs::path(root_) / relativePath);
}

std::string Resources::readText(const std::string& relativePath, std::size_t largest) const {
    if (!staysBelowRoot(relativePath))
        throw std::runtime_error("resource path must stay below the resource root: " +
                                 relativePath);
    if (!exists(relativePath)) throw std::runtime_error("resource not found: " + relativePath);
    return base::readFileBounded(fs::path(root_) / relativePath, relativePath, largest);
}

nlohmann::json Resources::readJson(const std::string& relativePath, std::size_t largest) const {
    return readJsonText(readText(relativePath, largest), relativePath, largest);
}

namespace {
// A field as a message quotes it: a long one only by its start.
std::string quoted(std::string_view field) {
    constexpr std::size_t kShown = 32;
    if (field.size() <= kShown) return std::string("\"").append(field).append("\"");
    std::string out = "\"";
    out += base::utf8::cut(field, kShown);
    out += "...\" (" + std::to_string(field.size()) + " bytes)";
    return out;
}

// One size field of a manifest line: a plain decimal number (digits, an optional fraction and
// exponent) within the range the header states; nullopt and `why` otherwise.
std::optional<double> manifestSize(std::string_view field, const char* name, std::string& why) {
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    double v = 0;
    const char* end = field.data() + field.size();
    auto [stop, ec] = std::from_chars(field.data(), end, v, std::chars_format::general);
    // Past the range of a double (1e400, 1e-400) counts as outside the range of sizes.
    const bool beyondDouble = ec == std::errc::result_out_of_range && stop == end;
    if (field.empty() || !(field[0] >= '0' && field[0] <= '9') ||
        (ec != std::errc() && !beyondDouble) || stop != end || !std::isfinite(v)) {
        why = std::string(name) + " " + quoted(field) + " is not a plain decimal number";
        return std::nullopt;
    }
    if (beyondDouble || v < kMinImageSide || v > kMaxImageSide) {
        why = std::string(name) + " " + quoted(field) + " is outside " +
              std::to_string(static_cast<int>(kMinImageSide)) + " to " +
              std::to_string(static_cast<int>(kMaxImageSide));
        return std::nullopt;
    }
    return v;
}
}  // namespace

// Manifest lines: path<TAB>width<TAB>height; '#' starts a comment line. The same path may
// stand in several manifests only with the same size. Each file is read whole and its lines
// taken as views of it: a scene's first create waits for this.
void Resources::loadManifest() const {
    if (manifestLoaded_) return;
    images_.clear();
    fs::path dir = fs::path(root_) / "images";
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".tsv") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& f : files) {
        // Read as every packaged file is: bounded, and a file that cannot be read is an
        // error, not an empty manifest.
        try {
            text = base::readFileBounded(f, f.string(), kLargestPackagedFile);
        } catch (const base::JsonError& e) {
            images_.clear();
            throw ManifestError(std::string("bad image manifest ") + e.what());
        }
        images_.reserve(images_.size() +
                        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        int lineNo = 0;
        auto fail = [&](const std::string& why) {
            images_.clear();
            throw ManifestError("bad image manifest line " + f.string() + ":" +
                                std::to_string(lineNo) + ": " + why);
        };
        std::string_view rest(text);
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            ++lineNo;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty() || line[0] == '#') continue;
            std::string_view fields[3];
            std::size_t count = 0;
            for (std::size_t from = 0;;) {
                std::size_t tab = line.find('\t', from);
                if (count < 3) fields[count] = line.substr(from, tab - from);
                ++count;
                if (tab == std::string_view::npos) break;
                from = tab + 1;
            }
            if (count != 3)
                fail("expected path<TAB>width<TAB>height, found " + std::to_string(count) +
                     " fields");
            if (fields[0].empty()) fail("no path");
            std::string why;
            auto w = manifestSize(fields[1], "width", why);
            if (!w) fail(why);
            auto h = manifestSize(fields[2], "height", why);
            if (!h) fail(why);
            auto [it, inserted] = images_.emplace(std::string(fields[0]), Size{*w, *h});
            if (!inserted && !(it->second == Size{*w, *h}))
                fail("image " + std::string(fields[0]) + " has two sizes in the manifests");
        }
    }
    manifestLoaded_ = true;
}

std::optional<Size> Resources::findImage(std::string_view imagePath) const {
    loadManifest();
    auto it = images_.find(imagePath);
    if (it == images_.end()) return std::nullopt;
    return it->second;
}

Size Resources::imageSize(std::string_view imagePath) const {
    auto s = findImage(imagePath);
    if (!s) throw std::runtime_error("image not in the packaged images: " + std::string(imagePath));
    return *s;
}

std::size_t Resources::imageCount() const {
    loadManifest();
    return images_.size();
}

}  // namespace engine
