#pragma once

#include "diagrams/state_diagram/state_model.h"

// Text forms of the model that only tests read (the product shows none of them).
QString stateNotePositionText(StateNotePosition value);
