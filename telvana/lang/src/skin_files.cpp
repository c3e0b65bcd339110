#include "telvana/lang/language.h"

#include "utilon/home_folder.h"
#include "utilon/settings.h"

#include <filesystem>
#include <vector>

namespace telvana::lang {
namespace {

// The skin's folder name as the settings store validated it (a name that
// would leave Skinz is refused there).
std::optional<std::string> SkinName() {
    std::vector<char> path(4096);
    if (!GetSkinIni(path.data(), path.size())) return std::nullopt;
    return std::filesystem::path(path.data()).parent_path().filename().string();
}

// `relative` with "/" separators, or nothing when a part of it would climb
// out of the skin's folder.
std::optional<std::string> SkinRelativePath(const std::string& relative) {
    std::string path = relative;
    for (char& c : path)
        if (c == '\\') c = '/';
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) return std::nullopt;
    for (const auto& part : std::filesystem::path(path))
        if (part == "..") return std::nullopt;
    return path;
}

} // namespace

std::string SkinFile(const std::string& relative) {
    const auto name = SkinName();
    const auto path = SkinRelativePath(relative);
    if (!name || name->empty() || !path) return {};
    const std::string inSkin = "/Skinz/" + *name + "/" + *path;
    for (const std::string* folder : {&utilon::programFolder(), &utilon::homeFolder()}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(*folder + inSkin, error)) return *folder + inSkin;
    }
    return utilon::programFolder() + inSkin;
}

} // namespace telvana::lang
