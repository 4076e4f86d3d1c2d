// An image manifest: the input becomes the only manifest (images/fuzz.tsv) of a scratch
// resource root, which the engine then loads as it loads the packaged ones; every path it
// lists is then looked up and shown as an image widget.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "engine/resources.h"
#include "engine/widgets.h"
#include "fuzz_support.h"

using orvel::fuzz::expect;
namespace fs = std::filesystem;

namespace {

// A scratch root per process, removed at exit.
struct ScratchRoot {
    fs::path dir;
    ScratchRoot() {
        std::error_code ec;
        fs::path base =
            fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        dir = base / ("orvel-fuzz-manifest-" + std::to_string(::getpid()));
        fs::create_directories(dir / "images");
    }
    ~ScratchRoot() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchRoot scratch;
    const auto text = orvel::fuzz::as_text(data, size);
    {
        std::ofstream out(scratch.dir / "images" / "fuzz.tsv", std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        expect(static_cast<bool>(out.flush()), "cannot write the scratch manifest");
    }
    auto& res = engine::Resources::instance();
    res.setRoot(scratch.dir.string());
    try {
        (void)res.imageCount();
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string path(text.substr(start, std::min(text.find('\t', start), end) - start));
            start = end + 1;
            auto s = res.findImage(path);
            if (!s) continue;
            for (double side : {s->width, s->height})
                expect(side >= engine::kMinImageSide && side <= engine::kMaxImageSide,
                       "an image side outside the range a manifest may give");
            auto image = engine::ImageView::create(path);
            expect(image->contentSize() == *s, "an image widget not of its image's size");
            (void)engine::LoadingBar::create(path, 50);
        }
    } catch (const std::runtime_error& e) {
        orvel::fuzz::expect_message(e);
    }
    return 0;
}
