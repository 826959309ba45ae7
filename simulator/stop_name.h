// The name of each kind of stop of the explicit walk (explicit_walk.h), as
// the playground's step view and the debug adapter write it in the JSON
// they describe a point of a run with.
#pragma once

#include "simulator/explicit_walk.h"

namespace varlok::simulator {

inline const char* stop_name(Stopped kind) {
  switch (kind) {
    case Stopped::Enter:
      return "enter";
    case Stopped::Leave:
      return "return";
    case Stopped::Store:
      return "store";
    case Stopped::End:
      return "end";
  }
  return "end";
}

}  // namespace varlok::simulator
