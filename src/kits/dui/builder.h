#pragma once
// Builds a window's control tree, fonts and attributes from layout XML.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "src/kits/dui/control.h"
#include "src/kits/dui/painter.h"

namespace dui {

struct WindowAttributes;

// A new control for a class name of the layouts; nullptr for unknown names.
std::unique_ptr<Control> CreateControl(std::string_view class_name);

struct BuiltLayout {
  std::unique_ptr<Control> root;
  std::map<int, FontSpec> fonts;
  FontSpec default_font;
};

// Parses layout XML (UTF-8, with or without a byte-order mark). Fills attrs from <Window>.
// Returns a layout without root, and an error text, when the XML is malformed or has no control.
// factory, when given, is asked first for each class name.
BuiltLayout BuildLayout(
    std::string_view xml,
    WindowAttributes& attrs,
    std::string* error,
    const std::function<std::unique_ptr<Control>(std::string_view)>& factory = {});

}  // namespace dui
