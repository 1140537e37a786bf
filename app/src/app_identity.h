// Names the application is known by: its title, the plugin it loads and the
// address its page is served under.
#pragma once

#include <QString>

namespace app {

// The window's title, and what a second start looks for.
inline constexpr char kProductTitle[] = "Belkara_Quindle_ZUZU";
// The program's own file name, as the updater stops and restarts it.
inline constexpr char kProgramName[] = "Belkara_Quindle_ZUZU";
inline constexpr char kPluginName[] = "Diskleaf";
// The page's folder beside the program, and the host it is served under.
inline constexpr char kPageFolder[] = "dist";
inline constexpr char kVirtualHost[] = "zuzu.belkara.local";

inline QString pageOrigin() {
    return QStringLiteral("http://") + QLatin1String(kVirtualHost);
}
inline QString startAddress() {
    return pageOrigin() + QStringLiteral("/index.html");
}

}  // namespace app
