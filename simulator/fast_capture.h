// The fast evaluator's state at a capture point (fast_recording.h) as the
// explicit walk's records (explicit_walk.h): the evaluations in progress,
// outermost first, each in the phase in which the explicit walk would stand
// right after the point's last event, the one that handed the point its
// value. Reads the compiled sites and Memory; changes nothing.
#pragma once

#include <vector>

#include "simulator/explicit_walk.h"
#include "simulator/fast_recording.h"

namespace varlok::simulator {

// The records of the evaluations in progress at `point` into `out`
// (replacing what it held).
void capture_stack(const FastPoint& point, std::vector<Evaluation>& out);

// The walk's registers at `point` with the records `stack` of it and
// `stores` stores made: positions, frames built, the value handed on and the
// count of values returned (not the values themselves, nor the output).
WalkRegisters capture_registers(const FastPoint& point, const std::vector<Evaluation>& stack,
                                std::int64_t stores);

// Whether the walk reads a record's value again: not when its next phase
// overwrites it first (a do's or a while's value while an element runs, an
// operator's before its first operand returns), which a capture cannot know.
bool value_is_read(const Evaluation& e);
// Whether two records agree in everything the walk reads again from them.
bool same_record(const Evaluation& a, const Evaluation& b);

}  // namespace varlok::simulator
