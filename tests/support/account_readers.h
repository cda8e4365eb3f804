#pragma once

// The readers of "orvo.json", for tests that hold them to the same rules: the nlohmann document
// read by the records' fromJson, and the On-Demand reader the store uses, as read() picks its
// kernel and with each kernel that this processor runs.

#include "core/clock.h"
#include "models/account_file_reader.h"
#include "models/orvo_data.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <string>
#include <vector>

namespace orvo::test {

enum class AccountReader { document, onDemand, genericKernel, westmereKernel, haswellKernel };

inline OrvoData decodeWith(AccountReader reader, const QByteArray &text, const Clock &clock)
{
    switch (reader) {
    case AccountReader::document:
        return account_file::readThroughDocument(text, clock);
    case AccountReader::onDemand:
        return account_file::read(text, clock);
    case AccountReader::genericKernel:
        return account_file::read(text, clock, account_file::Kernel::generic);
    case AccountReader::westmereKernel:
        return account_file::read(text, clock, account_file::Kernel::westmere);
    case AccountReader::haswellKernel:
        return account_file::read(text, clock, account_file::Kernel::haswell);
    }
    return {};
}

inline OrvoData decodeWith(AccountReader reader, const QByteArray &text)
{
    return decodeWith(reader, text, Clock::system());
}

// The On-Demand readers that run here: as the store calls it, and each kernel on its own.
inline std::vector<AccountReader> onDemandAccountReaders()
{
    std::vector<AccountReader> readers{AccountReader::onDemand, AccountReader::genericKernel};
    if (account_file::kernelRuns(account_file::Kernel::westmere))
        readers.push_back(AccountReader::westmereKernel);
    if (account_file::kernelRuns(account_file::Kernel::haswell))
        readers.push_back(AccountReader::haswellKernel);
    return readers;
}

inline std::vector<AccountReader> allAccountReaders()
{
    std::vector<AccountReader> readers{AccountReader::document};
    for (const AccountReader reader : onDemandAccountReaders())
        readers.push_back(reader);
    return readers;
}

inline std::string accountReaderName(AccountReader reader)
{
    switch (reader) {
    case AccountReader::document:
        return "document";
    case AccountReader::onDemand:
        return "onDemand";
    case AccountReader::genericKernel:
        return "genericKernel";
    case AccountReader::westmereKernel:
        return "westmereKernel";
    case AccountReader::haswellKernel:
        return "haswellKernel";
    }
    return "unknown";
}

inline std::string accountReaderParamName(const ::testing::TestParamInfo<AccountReader> &info)
{
    return accountReaderName(info.param);
}

} // namespace orvo::test

// Runs a parameterised suite against the document reader and every On-Demand reader that runs
// here.
#define ORVO_WITH_BOTH_ACCOUNT_READERS(suite)                                                      \
    INSTANTIATE_TEST_SUITE_P(Readers, suite,                                                       \
                             ::testing::ValuesIn(::orvo::test::allAccountReaders()),               \
                             ::orvo::test::accountReaderParamName)
