// skin-preview [options] LAYOUT OUT.png
// Renders a layout of the skin built into this program (or of --skin FILE.zip) offscreen at the
// window's size. Options let a designer look at other states of a window:
//   --show a,b   --hide c,d   show or hide controls by name
//   --text name=text          set a control's text
//   --value name=N            set a progress bar's value
//   --size WxH                another client size (the custom-install card uses 664x580)
//   --bkimage name=img/x.png  another background image
//   --repeat N                render N more times and report the mean time of those
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/kits/dui/skin.h"
#include "src/kits/dui/window.h"

namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string::npos)
      end = s.size();
    if (end > start)
      out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool NameValue(const std::string& arg, std::string& name, std::string& value) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos)
    return false;
  name = arg.substr(0, eq);
  value = arg.substr(eq + 1);
  return true;
}

struct Edit {
  std::string option;
  std::string arg;
};

bool Apply(dui::Window& w, const Edit& e) {
  std::string name, value;
  if (e.option == "--show" || e.option == "--hide") {
    for (const std::string& n : Split(e.arg, ',')) {
      dui::Control* c = w.FindControl(n);
      if (!c)
        return false;
      c->SetVisible(e.option == "--show");
    }
    return true;
  }
  if (e.option == "--size") {
    int cx = 0, cy = 0;
    if (std::sscanf(e.arg.c_str(), "%dx%d", &cx, &cy) != 2)
      return false;
    w.Resize(cx, cy);
    return true;
  }
  if (!NameValue(e.arg, name, value))
    return false;
  dui::Control* c = w.FindControl(name);
  if (!c)
    return false;
  if (e.option == "--text") {
    c->SetText(value);
  } else if (e.option == "--bkimage") {
    c->SetBkImage(value);
  } else if (e.option == "--value") {
    auto* p = dynamic_cast<dui::Progress*>(c);
    if (!p)
      return false;
    p->SetValue(std::atoi(value.c_str()));
  } else {
    return false;
  }
  return true;
}

int Usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s [--skin FILE.zip] [--show a,b] [--hide a,b] [--text name=t] "
               "[--value name=N] [--size WxH] [--bkimage name=img] [--repeat N] LAYOUT OUT.png\n",
               argv0);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string skin_file;
  int repeat = 0;
  std::vector<Edit> edits;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("--")) {
      if (i + 1 >= argc)
        return Usage(argv[0]);
      if (a == "--skin") {
        skin_file = argv[++i];
      } else if (a == "--repeat") {
        repeat = std::atoi(argv[++i]);
      } else {
        edits.push_back({a, argv[++i]});
      }
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2)
    return Usage(argv[0]);
  auto skin =
      skin_file.empty() ? dui::Skin::FromResource("ZIPRES", 102) : dui::Skin::FromFile(skin_file);
  if (!skin) {
    std::fprintf(stderr, "no skin\n");
    return 1;
  }
  dui::Window window(skin);
  if (!window.Load(positional[0])) {
    std::fprintf(stderr, "cannot load layout %s\n", positional[0].c_str());
    return 1;
  }
  window.Create(nullptr, positional[0], dui::HostKind::kOffscreen);
  for (const Edit& e : edits) {
    if (!Apply(window, e)) {
      std::fprintf(stderr, "cannot apply %s %s\n", e.option.c_str(), e.arg.c_str());
      return 1;
    }
  }
  auto start = std::chrono::steady_clock::now();
  bool ok = window.RenderToPng(positional[1]);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  if (!ok) {
    std::fprintf(stderr, "cannot write %s\n", positional[1].c_str());
    return 1;
  }
  std::printf("%s: %dx%d in %.1f ms\n", positional[1].c_str(), window.size().cx, window.size().cy,
              ms.count());
  if (repeat > 0) {
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeat; ++i) {
      window.NeedLayout();
      window.Render();
    }
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::printf("warm render: %.2f ms (mean of %d)\n", ms.count() / repeat, repeat);
  }
  return 0;
}
