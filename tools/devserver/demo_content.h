#pragma once
// Demo data the server answers with: the app catalogue behind the app detail endpoint and the
// icons it points at.
#include <cstdint>
#include <filesystem>
#include <string>

namespace devserver {

// Default responses/app_detail.json: a catalogue under "data"."apps", keyed by package name.
extern const char kDemoAppCatalogue[];

// The catalogue narrowed to the package named by the request's "pkg_name": "data"."apps" keeps
// that member only, or becomes empty for an unknown package or a request without a name. Text
// that is not a catalogue goes out unchanged, so a test may put any body there.
std::string AppDetailAnswer(const std::string& catalogue, const std::string& request_body);

// An RGBA PNG of a rounded square in `argb`'s colour with a lighter disc in its middle.
std::string DrawIconPng(int size, uint32_t argb);

// The icons the catalogue names, under files/icons/, written when absent.
void WriteDemoIcons(const std::filesystem::path& files_dir);

}  // namespace devserver
