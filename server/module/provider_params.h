// Parameters of a provider's dataset as IAppServer carries them: a VARIANT
// array with one element per parameter, each element an array
// [Name, Value, DataType, ParamType] (DataType and ParamType optional; the
// codes are those of the field types and parameter directions).
#pragma once

#include "platform/automation/variant.h"
#include "platform/db/parameters.h"

namespace oriel {

// Assigns the values of `params` to the parameters of the same names
// (letters compared without regard to case; "Parameter '%s' not found").
// Empty or null `params` assigns nothing.
void AssignProviderParams(const VARIANT& params, db::Parameters& target);
// The parameters with their current values, in the same form.
Variant PackProviderParams(const db::Parameters& source);

}  // namespace oriel
