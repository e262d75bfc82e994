#include "platform/automation/object_context.h"

namespace oriel {
namespace {
thread_local IObjectContext* current = nullptr;
}

IObjectContext* GetObjectContext() { return current; }

ObjectContextScope::ObjectContextScope(IObjectContext* context) : previous_(current) { current = context; }

ObjectContextScope::~ObjectContextScope() { current = previous_; }

}  // namespace oriel
