#include "capture/input_devices.h"

#include <linux/input.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "support/temp_dir.h"

namespace tarnwick::capture {
namespace {

namespace fs = std::filesystem;

TEST(InputCapabilities, BitsCountFromTheLastWord) {
  // A mouse: BTN_LEFT (272) and its neighbours in the fifth word from the end, as the kernel
  // writes it on a machine with 64-bit words.
  const std::string mouse = "70000 0 0 0 0";
  // A keyboard: KEY_A (30) and many more in the last word.
  const std::string keyboard = "fffffffffffffffe";
  struct Case {
    const std::string& mask;
    unsigned bit;
    bool set;
  };
  const Case cases[] = {
      {mouse, BTN_LEFT, true},     {mouse, BTN_RIGHT, true},  {mouse, BTN_MIDDLE, true}, {mouse, KEY_A, false},
      {mouse, BTN_SIDE, false},    {keyboard, KEY_A, true},   {keyboard, BTN_LEFT, false}, {keyboard, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_capability(c.mask, c.bit), c.set) << c.mask << " bit " << c.bit;
  EXPECT_FALSE(has_capability("", BTN_LEFT));
  EXPECT_FALSE(has_capability("zz 0 0 0 0", BTN_LEFT));
  EXPECT_FALSE(has_capability("11111111111111111 0 0 0 0", BTN_LEFT));  // wider than a word
}

// A folder laid out as /sys/class/input is, with the devices' key capabilities.
void fake_device(const fs::path& sys, const std::string& name, const std::string& keys) {
  fs::create_directories(sys / name / "device" / "capabilities");
  std::ofstream(sys / name / "device" / "capabilities" / "key") << keys << "\n";
}

TEST(PointerDevices, OnlyDevicesWithALeftButtonAndNoLetterKeysInTheirNumbersOrder) {
  testing::TempDir dir;
  const fs::path sys = dir / "sys";
  fake_device(sys, "event10", "70000 0 0 0 0");                        // a mouse
  fake_device(sys, "event2", "30000 0 0 0 0");                         // a touchpad's buttons
  fake_device(sys, "event3", "fffffffffffffffe");                       // a keyboard
  fake_device(sys, "event4", "70000 0 0 0 fffffffffffffffe");           // a keyboard with a pointer stick
  fake_device(sys, "event5", "0");                                     // a power button
  fake_device(sys, "mouse0", "70000 0 0 0 0");                         // not an event node
  fs::create_directories(sys / "event6");                              // no capabilities at all
  EXPECT_EQ(pointer_devices(sys, "/dev/input"),
            (std::vector<fs::path>{"/dev/input/event2", "/dev/input/event10"}));
  EXPECT_TRUE(pointer_devices(dir / "nothing-here", "/dev/input").empty());
}

input_event key(unsigned short code, int value) {
  input_event event{};
  event.type = EV_KEY;
  event.code = code;
  event.value = value;
  return event;
}

TEST(ButtonReader, PressesOfTheLeftAndRightButtonsInOrderEvenFromRecordsThatArriveInParts) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ButtonReader reader({ends[0]});
  EXPECT_TRUE(reader.presses().empty());  // nothing yet, and no waiting for it

  input_event motion{};
  motion.type = EV_REL;
  motion.code = REL_X;
  motion.value = 1;
  const input_event events[] = {key(BTN_LEFT, 1), key(BTN_LEFT, 0),  motion, key(BTN_MIDDLE, 1),
                                key(BTN_RIGHT, 1), key(BTN_RIGHT, 2), key(BTN_RIGHT, 0)};
  std::string bytes(reinterpret_cast<const char*>(events), sizeof events);
  // The first three records and half of the fourth, then the rest.
  const std::size_t split = sizeof(input_event) * 3 + sizeof(input_event) / 2;
  ASSERT_EQ(::write(ends[1], bytes.data(), split), static_cast<ssize_t>(split));
  EXPECT_EQ(reader.presses(), std::vector<Button>{Button::Left});
  ASSERT_EQ(::write(ends[1], bytes.data() + split, bytes.size() - split), static_cast<ssize_t>(bytes.size() - split));
  // The middle button and the right button's repeat are no presses of ours.
  EXPECT_EQ(reader.presses(), std::vector<Button>{Button::Right});
  ::close(ends[1]);
  EXPECT_TRUE(reader.presses().empty());
}

TEST(ButtonReader, DevicesThatCantBeOpenedSayWhy) {
  auto none = ButtonReader::open({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "there is no pointer device");
  auto missing = ButtonReader::open({"/nonexistent/event0"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "the pointer devices can't be read (No such file or directory)");
  EXPECT_NE(unreadable_clicks_text().find("sudo usermod -aG input $USER"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::capture
