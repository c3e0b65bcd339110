#pragma once
// RecorderSettings: what the kernel's recorder is set up with (time-shift
// size, tile size) and the folder recordings go to. Recording control and
// timers build on it; the timer margins are the timer control's.
//
// Threads: user-interface thread only. Lifetime: owned by the TvController,
// with the context it is given.
#include "telvana/src/controller_context.h"

namespace telvana::app {

class RecorderSettings {
public:
    explicit RecorderSettings(ControllerContext& context);

    // Offers to create a missing recordings folder; says what follows when
    // there is none.
    void PrepareMovieFolder();
    // Gives the kernel's recorder the sizes of the settings, unless it has
    // them already.
    void ConfigureRecorder();

private:
    ControllerContext& context_;
    _NXDVRRECORDERPARAMS recorderParams_{};
    bool recorderConfigured_ = false;
};

} // namespace telvana::app
