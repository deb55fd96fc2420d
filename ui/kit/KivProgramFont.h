#pragma once
// The program's own text size, the same on every window system. The views lay their controls out in pixels for
// text of this size; a window system's default (a desktop theme's, or a platform plugin's 12-point font of 16
// pixels) would otherwise size every control's text that sets no font of its own, and cut it.

// The size in layout points (pixels) of the text of every control that sets no font of its own.
constexpr double kProgramFontSize = 12;

// Makes the system font's family at kProgramFontSize the application's font, for every kind of widget (the
// platform's own fonts for menus, combo boxes and the like included). Main thread, once the application exists.
void kivUseProgramFont();
