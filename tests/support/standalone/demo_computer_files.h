#pragma once

#include "core/json_fwd.h"
#include "support/file_api_fixture.h"

#include <memory>

// The file API of the demo bots' computers: each bot's private workspace and the account's one
// shared folder, filled from the data file's "computer_files" (see README.md) with files of real
// bytes, a folder of generated entries over two pages, files at and above the size limit,
// archives streamed over a few seconds, and a quota past which uploads are refused.
namespace orvo::demo {

std::unique_ptr<test::FileApiFixture> demoComputerFiles(const Json &plan);

} // namespace orvo::demo
