#pragma once

// The two readers of "orvo.json", for tests that hold them to the same rules: the nlohmann
// document read by the records' fromJson, and the On-Demand reader the store uses.

#include "core/clock.h"
#include "models/account_file_reader.h"
#include "models/orvo_data.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <string>

namespace orvo::test {

enum class AccountReader { document, onDemand };

inline OrvoData decodeWith(AccountReader reader, const QByteArray &text, const Clock &clock)
{
    return reader == AccountReader::document ? account_file::readThroughDocument(text, clock)
                                             : account_file::read(text, clock);
}

inline OrvoData decodeWith(AccountReader reader, const QByteArray &text)
{
    return decodeWith(reader, text, Clock::system());
}

inline std::string accountReaderName(const ::testing::TestParamInfo<AccountReader> &info)
{
    return info.param == AccountReader::document ? "document" : "onDemand";
}

} // namespace orvo::test

// Runs a parameterised suite against both readers.
#define ORVO_WITH_BOTH_ACCOUNT_READERS(suite)                                                      \
    INSTANTIATE_TEST_SUITE_P(Readers, suite,                                                       \
                             ::testing::Values(::orvo::test::AccountReader::document,              \
                                               ::orvo::test::AccountReader::onDemand),             \
                             ::orvo::test::accountReaderName)
