#pragma once

// The application's views: the root `App` (sidebar with the takes, the Trash dialog, and the editor
// of the selected take) and `DeleteDialog`.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/takes.h"
#include "ui/component.h"

namespace tarnwick::views {

// The confirmation before a take goes to the Trash.
class DeleteDialog final : public ui::Component {
 public:
  std::filesystem::path dir;
  std::function<void()> on_close;
  std::function<void(const std::filesystem::path&)> on_confirm;

  ui::Element render() override;
};

// One take in the sidebar's list.
class TakeItem final : public ui::Component {
 public:
  takes::Entry entry;
  bool selected = false;
  bool compacting = false;
  std::function<void(const std::filesystem::path&)> on_select;
  std::function<void(const std::filesystem::path&)> on_trash;

  ui::Element render() override;
};

class App final : public ui::Component {
 public:
  ui::Element render() override;

 private:
  ui::Element sidebar();
  ui::Element main_area();
  void confirm_trash(const std::filesystem::path& dir);
  static std::optional<std::filesystem::path> newest(const std::vector<takes::Entry>& entries);

  ui::State<std::optional<std::string>> error_{*this, std::nullopt};
  ui::State<std::vector<takes::Entry>> takes_{*this, takes::list()};
  ui::State<std::optional<std::filesystem::path>> selected_{*this, newest(*takes_)};
  ui::State<std::set<std::filesystem::path>> compacting_{*this, {}};
  ui::State<std::optional<std::filesystem::path>> to_delete_{*this, std::nullopt};
};

// "m:ss · W×H · " and "N MB" or "compacting…": the line under a take's name.
std::string meta_text(const takes::Entry& entry, bool compacting);

}  // namespace tarnwick::views
