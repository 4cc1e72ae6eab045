// What the report shows of the diagnostic screen: whether it is up, each snapshot of what a
// person sees while it is, and every change of the display modes.
#pragma once

namespace sim::platform {
class Platform;
}

namespace sim::peers::bootscreen {

// Marks the screen shown or taken down (the show-screen and restore-screen steps).
void SetScreenShown(platform::Platform &p, bool shown);

} // namespace sim::peers::bootscreen
