// The pixels per point the screens are drawn at.
#pragma once

namespace tw::ui {

// The setting ui.scale (default 2), kept within 1 to 4.
double displayScale();
// Overrides the setting for this process (the gallery, tests); 0 returns to the setting.
void setDisplayScale(double scale);

}  // namespace tw::ui
