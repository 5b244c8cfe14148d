#pragma once

// Who makes the program and where to reach them, as the About window shows it.
namespace product {

inline constexpr char MakerLine[] = "Pipetto-Projekt";
inline constexpr char ContactEmail[] = "kontakt@pipetto.example";
inline constexpr char WebAddress[] = "https://pipetto.example/";

} // namespace product
