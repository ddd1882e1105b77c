// Unpacking a verified package into a fresh folder, trusting nothing in it.
#pragma once

#include <string>

#include "common/error.h"
#include "launcher/release/manifest.h"
#include "launcher/transfer/install_record.h"

namespace tessaron::launcher {

// Unpacks the gzip tar `archive` into the existing, empty folder `dest`,
// holding every entry to the package's numbers and the safety rules. Answers
// the record with Files and Links filled. On a refusal (ErrUnsafePackage) it
// stops at once; the caller removes `dest`.
Result<InstallRecord> unpack(const std::string& archive, const std::string& dest, const Package& pkg);

}  // namespace tessaron::launcher
