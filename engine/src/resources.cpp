#include "engine/resources.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#ifndef ORVEL_RES_DIR
#define ORVEL_RES_DIR "res"
#endif

namespace engine {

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

std::string Resources::readText(const std::string& relativePath) const {
    if (!staysBelowRoot(relativePath))
        throw std::runtime_error("resource path must stay below the resource root: " +
                                 relativePath);
    if (!exists(relativePath)) throw std::runtime_error("resource not found: " + relativePath);
    fs::path p = fs::path(root_) / relativePath;
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("resource not found: " + relativePath);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Manifest lines: path<TAB>width<TAB>height; '#' starts a comment line. The same path may
// stand in several manifests only with the same size.
void Resources::loadManifest() const {
    if (manifestLoaded_) return;
    images_.clear();
    fs::path dir = fs::path(root_) / "images";
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".tsv") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f);
        std::string line;
        int lineNo = 0;
        while (std::getline(in, line)) {
            ++lineNo;
            if (line.empty() || line[0] == '#') continue;
            std::istringstream ls(line);
            std::string path;
            double w = 0, h = 0;
            // A size that is negative or followed by more text is a broken line, not an image.
            if (!std::getline(ls, path, '\t') || path.empty() || !(ls >> w >> h) || w < 0 ||
                h < 0 || !(ls >> std::ws).eof())
                throw std::runtime_error("bad image manifest line " + f.string() + ":" +
                                         std::to_string(lineNo));
            auto [it, inserted] = images_.emplace(path, Size{w, h});
            if (!inserted && !(it->second == Size{w, h}))
                throw std::runtime_error("image " + path + " has two sizes in the manifests (" +
                                         f.string() + ":" + std::to_string(lineNo) + ")");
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
