// SPDX-License-Identifier: MIT
#pragma once
// The toolkit's slow first steps, taken side by side before the first window is built: the
// session bus that the accessibility bridge asks for at the first widget that reports a change
// (where no bus is set, an attempt to launch one that blocks for milliseconds), on a thread of
// its own, while this thread loads the fonts that the labels are measured with. Both would
// otherwise come one after the other on the way to the first frame.
namespace tonvale::toolkit {

// Needs the application object; call it on the main thread.
void PrepareFirstWindow();

}  // namespace tonvale::toolkit
