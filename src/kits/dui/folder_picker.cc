/*
 * Shows a modal window for choosing a folder and returns the chosen path, or nothing on cancel or
 * failure. The window is built from an embedded layout whose control names tie it to the code
 * below. Notifications and keys arrive through hooks on the window, which drive the folder tree,
 * refresh the buttons and close with a result code. The path travels in a local that the OK route
 * fills and the close hook clears for any other result. A process-wide hook slot, guarded by a
 * mutex, lets a test act on the prepared window before it goes modal.
 */
#include "src/kits/dui/folder_picker.h"

#include <mutex>
#include <utility>

#include "src/kits/dui/window.h"

namespace dui {

namespace {

// Plain and readable: the kit's own controls, no skin pictures.
constexpr char kLayout[] = R"(<Window size="360,430" caption="0,0,0,32">
  <Font id="0" name="微软雅黑" size="14" default="true"/>
  <Font id="1" name="微软雅黑" size="14" bold="true"/>
  <VerticalLayout bkcolor="#fff3f3f3" bordercolor="#ff8c8c8c" bordersize="1">
    <HorizontalLayout height="32" bkcolor="#ffffffff">
      <Label name="caption_label" padding="12,0,0,0" font="1" textcolor="#ff1a1a1a"/>
      <Button name="close_btn" width="40" text="✕" textcolor="#ff333333" hotbkcolor="#ffe81123"
              hottextcolor="#ffffffff"/>
    </HorizontalLayout>
    <Label name="prompt_label" height="40" padding="12,8,12,0" valign="top" wordbreak="true"
           textcolor="#ff1a1a1a"/>
    <HorizontalLayout height="288" padding="12,8,12,0">
      <FolderTree name="folder_tree" bkcolor="#ffffffff" bordercolor="#ffabadb3" bordersize="1"
                  textcolor="#ff1a1a1a"/>
      <VerticalLayout width="18" bkcolor="#ffe9e9e9">
        <Button name="scroll_up_btn" height="18" text="▲" textcolor="#ff606060"
                hotbkcolor="#ffd0d0d0"/>
        <Control/>
        <Button name="scroll_down_btn" height="18" text="▼" textcolor="#ff606060"
                hotbkcolor="#ffd0d0d0"/>
      </VerticalLayout>
    </HorizontalLayout>
    <HorizontalLayout height="28" padding="0,14,0,0">
      <Control/>
      <Button name="ok_btn" width="84" text="确定" bkcolor="#ffe1e1e1" bordercolor="#ff0078d7"
              bordersize="1" hotbkcolor="#ffe5f1fb"/>
      <Button name="cancel_btn" width="84" padding="8,0,12,0" text="取消" bkcolor="#ffe1e1e1"
              bordercolor="#ffadadad" bordersize="1" hotbkcolor="#ffe5f1fb"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)";

constexpr char kDefaultPrompt[] = "请选择一个文件夹：";
constexpr Color kText = 0xff1a1a1a;
constexpr Color kDisabledText = 0xffa0a0a0;
// Result codes for Close. Both differ from 0, which stands for a close that came from neither
// button.
constexpr int kOk = 1;
constexpr int kCancel = 2;

std::mutex g_hook_mutex;
// Callers must hold g_hook_mutex while they use the reference. The slot is allocated once and
// never freed, so it stays valid during static destruction.
ScopedFolderPickerHookForTesting::Hook& HookSlot() {
  static auto* hook = new ScopedFolderPickerHookForTesting::Hook();
  return *hook;
}

// Returns a copy so that the hook runs with the mutex released. A hook that installs another one
// would otherwise deadlock, as std::mutex is not recursive.
ScopedFolderPickerHookForTesting::Hook CurrentHook() {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  return HookSlot();
}

void SetButtonEnabled(Control* button, bool enabled) {
  if (!button)
    return;
  button->SetEnabled(enabled);
  // The colour shows the state, since the layout has no disabled images. It overrides the layout's
  // textcolor from the first refresh on.
  button->SetTextColor(enabled ? kText : kDisabledText);
}

}  // namespace

ScopedFolderPickerHookForTesting::ScopedFolderPickerHookForTesting(Hook hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  // Keeps the earlier hook for the destructor to put back, so nested scopes must end in reverse
  // order.
  previous_ = std::exchange(HookSlot(), std::move(hook));
}

ScopedFolderPickerHookForTesting::~ScopedFolderPickerHookForTesting() {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  HookSlot() = std::move(previous_);
}

std::optional<std::string> BrowseForFolder(Window* owner, const std::string& title) {
  Window picker(nullptr);
  auto factory = [](std::string_view name) -> std::unique_ptr<Control> {
    if (name == "FolderTree")
      return std::make_unique<FolderTree>();
    return nullptr;
  };
  if (!picker.LoadXml(kLayout, factory))
    return std::nullopt;
  auto* tree = picker.Find<FolderTree>("folder_tree");
  if (!tree)
    return std::nullopt;
  // These lookups are not checked for null, so the label names must match the layout. The title
  // argument becomes the prompt text; the caption is fixed.
  picker.FindControl("caption_label")->SetText(folder_picker::kCaption);
  picker.FindControl("prompt_label")->SetText(title.empty() ? kDefaultPrompt : title);
  if (!picker.Create(owner, folder_picker::kCaption)) {
    return std::nullopt;
  }

  std::optional<std::string> chosen;
  // OK needs a selected row, and both scroll buttons follow the same test, whichever end the tree
  // is at.
  auto refresh = [&picker, tree] {
    SetButtonEnabled(picker.FindControl("ok_btn"), tree->selected() >= 0);
    SetButtonEnabled(picker.FindControl("scroll_up_btn"), tree->CanScroll());
    SetButtonEnabled(picker.FindControl("scroll_down_btn"), tree->CanScroll());
  };
  auto accept = [&picker, &chosen, tree] {
    // With no path to return the window stays open, so Enter without a usable selection does
    // nothing.
    if (auto path = tree->SelectedPath()) {
      chosen = std::move(path);
      picker.Close(kOk);
    }
  };
  // The hooks capture locals by reference, which works because ShowModal keeps this function
  // running while the window is in use.
  picker.SetNotifyHook([&](const Notify& n) {
    const std::string name = n.sender ? n.sender->name() : "";
    // Expanding a folder can change whether the rows still fit, so it refreshes the buttons just
    // as a selection does.
    if (n.type == "itemselect" || n.type == "itemexpand") {
      refresh();
    } else if (n.type != "click") {
      return;
    } else if (name == "ok_btn") {
      accept();
    } else if (name == "cancel_btn" || name == "close_btn") {
      picker.Close(kCancel);
    } else if (name == "scroll_up_btn") {
      tree->ScrollBy(-FolderTree::kWheelRows);
    } else if (name == "scroll_down_btn") {
      tree->ScrollBy(FolderTree::kWheelRows);
    }
  });
  picker.SetKeyHook([&](Key key, uint32_t modifiers) {
    switch (key) {
      case Key::kReturn:
        accept();
        return true;
      case Key::kEscape:
        picker.Close(kCancel);
        return true;
      default:
        return tree->OnKey(key, modifiers);  // arrows work wherever the focus is
    }
  });
  // Anything but OK (the window manager's close and Alt+F4 come as 0) is a cancel.
  picker.SetCloseHook([&chosen](int result) {
    // Clears a path that accept may already have stored, so that no result other than OK leaves
    // one behind.
    if (result != kOk)
      chosen.reset();
    return true;
  });

  picker.EnsureLayout();  // the tree needs its height to know how many rows it shows
  tree->LoadDrives();
  picker.SetFocus(tree);
  // Sets the buttons' starting state, once the drives are loaded and the layout is known.
  refresh();
  picker.CenterWindow();
  // Runs after the tree is filled and the window's hooks are set, but before ShowModal blocks, so
  // it finds a working picker.
  if (auto hook = CurrentHook())
    hook(picker);
  picker.BringToFront();
  if (picker.ShowModal() != kOk)
    return std::nullopt;
  return chosen;
}

}  // namespace dui
