// Paths of the tests' fixtures and scratch folders, as gate-style text, and
// a file's bytes read and written whole.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace testing_paths {

// The fixture folder named by the test's environment, joined Windows-style:
// both platform backends take backslashes.
inline std::string fixture(const std::string& name) {
    const char* dir = std::getenv("IPDAILYLIM_FIXTURES");
    return std::string(dir ? dir : "tests/fixtures") + "\\ini\\" + name;
}

// A file's bytes, "" when it can't be read.
inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same of a gate-style path, its backslashes this system's separators.
inline std::string slurp(const std::string& path) {
    std::string native = path;
#ifndef _WIN32
    for (char& c : native)
        if (c == '\\') c = '/';
#endif
    return slurp(std::filesystem::path(native));
}

inline void spit(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A statistics file's bytes as the gate writes them, of `dl` KiB.
inline std::string stats_bytes(const std::string& dl) { return "[DAILY]\r\nDL=" + dl + "\r\n"; }

// A fresh folder for one test, removed with everything in it afterwards.
class ScopedDir {
  public:
    // A name no other case's process takes at the same time (each case is a
    // process of its own, and an unseeded rand() gives each the same names);
    // one that is there already is passed over, under Wine too, where the
    // call that would say so throws instead.
    ScopedDir() {
        static int counter = 0;
        static const unsigned seed = std::random_device{}();
        auto base = std::filesystem::temp_directory_path();
        for (int tries = 0;; ++tries) {
            path_ = base / ("ipdl-unit-" + std::to_string(seed) + "-" + std::to_string(++counter));
            std::error_code error;
            if (std::filesystem::create_directory(path_, error)) break;
            // Not a name taken, but a folder that takes none: the case fails.
            if (tries == 100) throw std::filesystem::filesystem_error("no case folder", path_, error);
        }
    }
    ~ScopedDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string str(const std::string& name = "") const {
        return name.empty() ? path_.string() : (path_ / name).string();
    }

  private:
    std::filesystem::path path_;
};

}  // namespace testing_paths
