// Fatal internal error type.
#include "internalerror.h"

CInternalError::CInternalError(const std::string& condition)
    : std::logic_error("internal error: " + condition), m_Condition(condition) {}
