// "orqtool render" lives in a program of its own, orqtool-render, because painting a skin needs the
// UI libraries (GTK, cairo, pango) that no other sub-command needs: orqtool starts without loading
// them and hands "render" over to orqtool-render.
#pragma once

#include <string>
#include <vector>

namespace orqtool {

inline constexpr const char* kRenderUsage =
    "render SKIN [--file skin.xml] [--lang NAME|FILE] [--texts FILE] [--scale 2] [--set C.A=V]... -o OUT.png";
// The name of the render program, found beside orqtool (a build tree) or in
// <prefix>/libexec/orq/ for an orqtool in <prefix>/bin/ (an installed one).
inline constexpr const char* kRenderProgram = "orqtool-render";

// Paints a skin file (the arguments after "render"); the exit status of the command.
int Render(const std::vector<std::string>& args);

}  // namespace orqtool
