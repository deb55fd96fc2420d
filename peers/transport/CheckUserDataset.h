#pragma once
// The datasets of the account service's "ACL.checkuser" call as they travel (GBK, written by the IX library): the
// fields of a check's first row, and an answer of at most one row. Shared by every loopback account service.

#include <string>
#include <utility>
#include <vector>

namespace loopkit {

// Field names and values, in dataset order.
using CheckUserFields = std::vector<std::pair<std::string, std::string>>;

// The row-1 fields of a check dataset; empty when it does not read.
CheckUserFields ReadCheckUser(const std::string& strBody);
// An answer dataset of one row of these fields (none: no row) with its return number and text; empty when the
// dataset cannot be written.
std::string CheckUserAnswer(int nReturn, const std::string& strErrText, const CheckUserFields& fields);
// The value of a field, empty when absent.
std::string CheckUserValue(const CheckUserFields& fields, const std::string& strKey);

} // namespace loopkit
