// The one stored form of a contract: a record with every field by name, combination legs
// included. Snapshots, groups and the contract-id cache keep contracts in this form, so a field
// is only ever added to it, never renamed.
#pragma once

#include "base/value.h"
#include "broker/contract.h"
#include "tessaline/prelude.h"

namespace tessaline::host {

Value contractValue(const broker::Contract& contract);
/// Fields that are missing keep their defaults; throws ValueError for a value that is no record
/// or a field of the wrong kind.
broker::Contract contractFromValue(const Value& value);

}  // namespace tessaline::host
