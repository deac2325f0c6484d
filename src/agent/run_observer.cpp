/*
 * Provides one shared do-nothing observer: a function-local static created on the first call and
 * returned to every caller.
 */
#include "agent/run_observer.h"

namespace zorv::agent {

RunObserver& ignoring_observer() {
  static RunObserver observer;
  return observer;
}

}  // namespace zorv::agent
