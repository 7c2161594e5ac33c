#pragma once

#include <memory>

// The stop switch of one request. The chat engine flips it; the adapters only read it.
class StopController {
public:
    void stop() { _stopped = true; }
    bool stopped() const { return _stopped; }

private:
    bool _stopped = false;
};

// Shared between the chat engine and the running stream; a null pointer means "no stop switch".
using StopControllerPtr = std::shared_ptr<StopController>;

inline bool isStopped(const StopControllerPtr &stopController) { return stopController && stopController->stopped(); }
