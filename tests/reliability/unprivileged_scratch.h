// Whether the compiles that a test runs as the unprivileged user can work in
// a scratch directory at all.
//
// Root runs them as `nobody`, who must be able to enter every folder above
// the scratch directory. A private TMPDIR (mode 0700, as `mktemp -d` makes
// it) closes them all; such tests skip with the reason instead of failing.
#pragma once

#include <string>

namespace varlok::reliability {

// Why runs as the unprivileged user cannot work in `directory`, or "" when
// they can: root who cannot become that user, or a folder above the
// directory that the user may not enter.
std::string unprivileged_runs_refused(const std::string& directory);

}  // namespace varlok::reliability
