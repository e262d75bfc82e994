// Builds the MethodThunk of an interface method from its member pointer: each
// C++ parameter type reads its argument from the coerced VARIANT in its slot.
//   int32_t / BSTR / double (also DATE) / VARIANT   in
//   int32_t* / BSTR* / VARIANT*                    in/out or out
//   VARIANT_BOOL*                                  in/out or retval
#pragma once

#include <cstdint>
#include <utility>

#include "platform/automation/typeinfo.h"

namespace oriel {
namespace detail {

template <typename T>
struct ArgFrom;
template <>
struct ArgFrom<std::int32_t> {
    static std::int32_t get(VARIANT& v) { return v.lVal; }
};
template <>
struct ArgFrom<std::int32_t*> {
    static std::int32_t* get(VARIANT& v) { return &v.lVal; }
};
template <>
struct ArgFrom<BSTR> {
    static BSTR get(VARIANT& v) { return v.bstrVal; }
};
template <>
struct ArgFrom<BSTR*> {
    static BSTR* get(VARIANT& v) { return &v.bstrVal; }
};
template <>
struct ArgFrom<double> {
    static double get(VARIANT& v) { return v.dblVal; }  // VT_R8 and VT_DATE share the slot
};
template <>
struct ArgFrom<VARIANT> {
    static VARIANT get(VARIANT& v) { return v; }  // borrowed, as COM passes by value
};
template <>
struct ArgFrom<const VARIANT&> {
    static const VARIANT& get(VARIANT& v) { return v; }
};
template <>
struct ArgFrom<VARIANT*> {
    static VARIANT* get(VARIANT& v) { return &v; }
};
template <>
struct ArgFrom<VARIANT_BOOL*> {
    static VARIANT_BOOL* get(VARIANT& v) { return &v.boolVal; }
};

template <typename Method>
struct ThunkOf;

template <typename Interface, typename... Args>
struct ThunkOf<HRESULT (Interface::*)(Args...)> {
    template <HRESULT (Interface::*method)(Args...), std::size_t... I>
    static HRESULT call(void* object, VARIANT* args, std::index_sequence<I...>) {
        return (static_cast<Interface*>(object)->*method)(ArgFrom<Args>::get(args[I])...);
    }
    static constexpr std::size_t arity = sizeof...(Args);
};

}  // namespace detail

// thunk<&IPublicServer::MsgSend>: the MethodThunk for that method. `object`
// must point at the Interface (not at a derived or base subobject).
template <auto method>
HRESULT thunk(void* object, VARIANT* args) {
    using Traits = detail::ThunkOf<decltype(method)>;
    return Traits::template call<method>(object, args, std::make_index_sequence<Traits::arity>{});
}

}  // namespace oriel
