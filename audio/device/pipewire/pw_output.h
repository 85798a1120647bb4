// SPDX-License-Identifier: MIT
#pragma once
// Output on PipeWire. Each cycle the process callback copies up to what the server asks for
// from the lent buffers into the server's buffer, whole frames only, and applies the volume
// there (the owner's bytes are never changed); what it lacks is silence. A buffer is done once
// the server played all of it: the bytes taken minus the delay the server reports, which is
// also the position. A cycle that ran out of lent data counts as an underrun, with the frames
// of silence it caused, when the owner then goes on (a queue that ran dry at the end of the
// owner's audio is no underrun). Pause sets the stream inactive and holds the position.
#include <memory>

#include "pipewire/pw_stream.h"

namespace tonvale::pw {

std::unique_ptr<TPwStream> MakePwOutput(std::shared_ptr<TPwConnection> Connection, const TPwTarget& Target,
                                        const WAVEFORMATEX& Format, TWaveCallback Callback);

}  // namespace tonvale::pw
