#pragma once
// The operator window: its control table, and building the window from it.
//
//   ControlTable   the fifteen controls, in creation order
//   buildWindow    create the window and its controls; NoWindow if the window can't be made

#include "platform/gui/gui.h"

#include <array>
#include <string_view>

enum Control : int {
    BitBox1 = 1,
    BitBox2,
    BitBox3,
    BitBox4,
    BitBox5,
    BitBox6,
    BitBox7,
    BitBox8,
    AllOnButton = 9,
    AllOffButton = 10,
    ApplyButton = 11,
    WebLabel = 12,
    PortEntry = 13,
    PortLabel = 14,
    ConnectToggle = 15,
};

namespace WindowLayout {
inline constexpr std::string_view Title = "Klemmbit";
inline constexpr int ClientWidth = 179;
inline constexpr int ClientHeight = 273;
inline constexpr int IconResource = 1;
// No third-party address: the label stays empty until the project has a site of its own.
inline constexpr std::string_view WebAddress = "";
inline constexpr std::string_view DefaultPortName = "COM1";
}  // namespace WindowLayout

namespace Captions {
inline constexpr std::string_view Connect = "Verbinden";
inline constexpr std::string_view Disconnect = "Trennen";
}  // namespace Captions

using gui::ControlKind;
using gui::TextAlign;

inline constexpr std::array<gui::ControlRow, 15> ControlTable = {{
    {BitBox1, ControlKind::CheckBox, 10, 10, 40, 20, "Bit1", TextAlign::Left},
    {BitBox2, ControlKind::CheckBox, 10, 30, 40, 20, "Bit2", TextAlign::Left},
    {BitBox3, ControlKind::CheckBox, 10, 50, 40, 20, "Bit3", TextAlign::Left},
    {BitBox4, ControlKind::CheckBox, 10, 70, 40, 20, "Bit4", TextAlign::Left},
    {BitBox5, ControlKind::CheckBox, 10, 90, 40, 20, "Bit5", TextAlign::Left},
    {BitBox6, ControlKind::CheckBox, 10, 110, 40, 20, "Bit6", TextAlign::Left},
    {BitBox7, ControlKind::CheckBox, 10, 130, 40, 20, "Bit7", TextAlign::Left},
    {BitBox8, ControlKind::CheckBox, 10, 150, 40, 20, "Bit8", TextAlign::Left},
    {AllOnButton, ControlKind::PushButton, 70, 10, 100, 20, "Alle Ausg\u00e4nge an", TextAlign::Center},
    {AllOffButton, ControlKind::PushButton, 70, 40, 100, 20, "Alle Ausg\u00e4nge aus", TextAlign::Center},
    {ApplyButton, ControlKind::PushButton, 70, 70, 100, 100, "\u00dcbernehmen", TextAlign::Center},
    {WebLabel, ControlKind::Label, 10, 250, 160, 20, WindowLayout::WebAddress, TextAlign::Center},
    {PortEntry, ControlKind::TextEntry, 120, 180, 50, 20, WindowLayout::DefaultPortName, TextAlign::Left},
    {PortLabel, ControlKind::Label, 10, 185, 100, 20, "Deine Schnittstelle:", TextAlign::Left},
    {ConnectToggle, ControlKind::ToggleButton, 10, 205, 165, 30, Captions::Connect, TextAlign::Center},
}};

gui::WindowId buildWindow();
