/*
 * Shows the export panel of one take: a choice of size and of frame rate, the folder the MP4 goes
 * to, and a part that follows the export from start through progress to done, failed or cancelled.
 * `start` checks the destination folder, sets the state to `Running` with a shared progress and
 * cancel flag, and runs `export_take` on a worker whose outcome sets the final state. `setup`
 * polls every 100 ms, copying the shared progress into the panel's own state. The Cancel button
 * only stores the shared flag.
 */
#include <array>
#include <charconv>
#include <fmt/format.h>

#include "app/panels.h"
#include "app/platform.h"
#include "app/takes.h"

namespace tarnwick::panels {

using ui::el;
using ui::Element;

namespace {

struct Choice {
  const char* label;
  std::uint32_t value;
};
// Each value is stored as the settings' size when its button is clicked; the button whose value
// equals the current size shows as on.
constexpr std::array<Choice, 3> kSizes{{{"1080p", 1920}, {"1440p", 2560}, {"4K", 3840}}};
constexpr std::array<std::uint32_t, 2> kRates{30, 60};

// A percentage for CSS: the shortest digits of the 32-bit value, never with an exponent.
std::string css_percent(float percent) {
  // When to_chars fails, such as on a buffer too small for the fixed digits, the bar falls back to
  // a width of "0%".
  char buffer[64];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, percent, std::chars_format::fixed);
  if (written.ec != std::errc()) return "0%";
  return std::string(buffer, written.ptr) + "%";
}

}  // namespace

ProgressView progress_view(float fraction, bool downloading) {
  // The bar's width keeps the float's shortest digits, while the status shows no decimals:
  // fraction 0.125 gives width "12.5%" and a status built by `fixed(12.5, 0)`.
  const float percent = fraction * 100.0F;
  const std::string number = fixed(percent, 0) + "%";
  return {css_percent(percent), downloading ? "Getting ffmpeg (first export only)\u2026 " + number : number};
}

void ExportPanel::setup() {
  // Polling is how the worker's progress reaches the render, at most ten times a second.
  every(std::chrono::milliseconds(100), [this] { poll(); });
}

std::filesystem::path ExportPanel::output() const {
  const std::filesystem::path beside = takes::export_path(folder);
  // A folder the user picked keeps the default file name; without one the output is the default
  // path from `export_path`.
  return *chosen_folder_ ? **chosen_folder_ / beside.filename() : beside;
}

void ExportPanel::start() {
  const std::filesystem::path output = this->output();
  // A folder that can't be written to is named before anything starts, not after a broken pipe.
  if (auto problem = takes::folder_problem(output.parent_path())) {
    // The problem shows with a "Try again" button, and no worker is started.
    export_.set(editor::Failed{*problem});
    return;
  }
  auto progress = std::make_shared<Progress>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The worker gets its own copy of the settings instead of reading the panel's state from its
  // thread.
  const Settings chosen = *settings_;
  // Resetting the shown progress keeps the previous run's bar from appearing before the first
  // poll.
  fraction_.set(0);
  downloading_.set(false);
  export_.set(editor::Running{progress, cancel});
  // Progress and cancel are shared between the worker and the `Running` state that `poll` and the
  // Cancel button read.
  spawn<Result<void>>(
      [folder = folder, output, chosen, progress, cancel] {
        return export_take(folder, output, chosen.size, chosen.fps, *progress, *cancel);
      },
      [this, output](std::expected<Result<void>, ui::WorkerFailure> outcome) {
        // A `WorkerFailure` means `export_take` returned nothing; `started` tells a worker that
        // stopped mid-run from one that never ran.
        if (!outcome) {
          const auto& failure = outcome.error();
          export_.set(editor::Failed{failure.started ? "The export stopped unexpectedly."
                                                     : "Can't start the export: " + failure.reason});
        } else if (*outcome) {
          export_.set(editor::Done{output});
        } else if (outcome->error().cancelled()) {
          export_.set(editor::Idle{});  // a cancel is no failure: no message
        } else {
          export_.set(editor::Failed{outcome->error().text()});
        }
      });
}

void ExportPanel::poll() {
  const auto* running = std::get_if<editor::Running>(&*export_);
  if (!running) return;
  // Each state is set only when the value differs from the one already held.
  if (const float fraction = running->progress->fraction(); fraction != *fraction_) fraction_.set(fraction);
  if (const bool downloading = running->progress->downloading(); downloading != *downloading_)
    downloading_.set(downloading);
}

Element ExportPanel::state_part() {
  const editor::Export& state = *export_;
  auto start_button = [this](const char* text, const char* classes) {
    return el("button").cls(classes).text(text).on("click", [this] { start(); });
  };
  if (std::holds_alternative<editor::Running>(state)) {
    const ProgressView view = progress_view(*fraction_, *downloading_);
    // The click handler keeps its own reference to the flag, so it stays valid after the state has
    // moved on.
    const auto cancel = std::get<editor::Running>(state).cancel;
    return el("div")
        .child(el("div").cls("progress").child(el("div").cls("bar").style("width", view.width)))
        .child(el("div").cls("buttons")
                   .child(el("span").cls("hint").text(view.status))
                   .child(el("button").text("Cancel").on("click", [cancel] { cancel->store(true); })));
  }
  if (const auto* done = std::get_if<editor::Done>(&state)) {
    const std::filesystem::path output = done->output;
    Element done_part = el("div")
        .child(el("p").cls("hint").text("Saved " + takes::path_text(output.filename())))
        .child(el("div").cls("buttons")
                   .child(el("button").text(platform::kRevealTitle).on("click", [this, output] {
                     // An earlier problem is cleared first; a worker failure or a reveal that
                     // reports no problem leaves nothing shown.
                     reveal_problem_.set(std::nullopt);
                     spawn<std::optional<std::string>>(
                         [output] { return platform::reveal(output); },
                         [this](std::expected<std::optional<std::string>, ui::WorkerFailure> outcome) {
                           if (outcome && *outcome) reveal_problem_.set(**outcome);
                         });
                   }))
                   .child(start_button("Export again", "primary")));
    if (*reveal_problem_) done_part.child(el("p").cls("error").text(**reveal_problem_));
    return done_part;
  }
  if (const auto* failed = std::get_if<editor::Failed>(&state)) {
    return el("div").child(el("p").cls("error").text(failed->text)).child(start_button("Try again", "primary"));
  }
  return start_button("Export MP4", "primary wide");
}

Element ExportPanel::destination() {
  const std::filesystem::path target = output().parent_path();
  Element line = el("div").cls("destination");
  // With a window the native folder chooser is offered; the path stays as hover text and plain
  // text.
  if (host().has_window()) {
    line.child(el("span").cls("hint").attr("title", takes::path_text(target)).text("To " + takes::path_text(target)));
    line.child(el("button").cls("link").text("Export to\u2026").on("click", [this, target] {
      host().choose_folder("Export to", target, [this](std::optional<std::filesystem::path> picked) {
        if (picked) chosen_folder_.set(*picked);
      });
    }));
    return line;
  }
  // A browser can't hand over a folder of this machine: its path is written instead.
  Element field = el("input").attr("type", "text").attr("aria-label", "Export folder").attr("spellcheck", "false")
                      .prop("value", takes::path_text(target));
  field.on("change", [this](const ui::Event& event) {
    std::filesystem::path typed(event.value);
    // Only an absolute path is taken, normalized, so "/home/a/../b" becomes "/home/b"; a relative
    // or empty one sets the export state to `Failed` with the message.
    if (!typed.empty() && typed.is_absolute()) {
      chosen_folder_.set(typed.lexically_normal());
    } else {
      export_.set(editor::Failed{"The export folder must be a full path, such as /home/you/Videos."});
    }
  });
  return line.child(el("label").cls("field").child(el("span").text("Export folder")).child(std::move(field)));
}

Element ExportPanel::render() {
  const bool running = std::holds_alternative<editor::Running>(*export_);
  Element sizes = el("div").cls("segmented");
  // Every button matching the current size is marked on and pressed; all are disabled while an
  // export runs, so the settings can't change under it.
  for (const Choice& choice : kSizes) {
    sizes.child(el("button").cls(settings_->size == choice.value ? "on" : "").prop("disabled", running)
                    .attr("aria-pressed", settings_->size == choice.value ? "true" : "false")
                    .text(choice.label)
                    .on("click", [this, size = choice.value] { settings_.update([size](Settings& s) { s.size = size; }); }));
  }
  Element rates = el("div").cls("segmented");
  // The rates follow the same rules as the sizes, labelled such as "30 fps".
  for (const std::uint32_t fps : kRates) {
    rates.child(el("button").cls(settings_->fps == fps ? "on" : "").prop("disabled", running)
                    .attr("aria-pressed", settings_->fps == fps ? "true" : "false")
                    .text(fmt::format("{} fps", fps))
                    .on("click", [this, fps] { settings_.update([fps](Settings& s) { s.fps = fps; }); }));
  }
  return el("div").cls("export")
      .child(el("h2").text("Export"))
      .child(std::move(sizes))
      .child(std::move(rates))
      .child(destination())
      .child(state_part());
}

}  // namespace tarnwick::panels
