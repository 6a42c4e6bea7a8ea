#pragma once
// Single-value WMI queries and captured command runs.
#include <optional>
#include <string>
#include <string_view>

namespace env {

// "SELECT <property or *> FROM <class>" in ROOT\CIMV2, first object, one property. Only text
// (WmiQueryString) or boolean (WmiQueryBool) values count; anything else gives no value. The
// personality answers Win32_ComputerSystem.HypervisorPresent, Win32_Processor.Name and
// Win32_BaseBoard.Product/Manufacturer; other queries have no value.
std::optional<std::wstring> WmiQueryString(std::wstring_view query, std::wstring_view property);
std::optional<bool> WmiQueryBool(std::wstring_view query, std::wstring_view property);

// Runs the command line hidden and returns everything it wrote to standard output and error, as
// bytes; empty on failure.
std::string RunCommandCapture(std::wstring_view command_line);

}  // namespace env
