#pragma once

// A reference to a caller's callable, passed where a template cannot go (a
// virtual call, a call across a library's interface) and without the
// allocation a std::function may make. It holds no copy: the callable must
// outlive every call through the reference.
template <class Signature>
class TqxCallableRef;

template <class Result, class... Args>
class TqxCallableRef<Result(Args...)> {
public:
    template <class F>
    explicit TqxCallableRef(F& aCallable)
        : object_(&aCallable), call_([](void* aObject, Args... aArgs) -> Result {
              return (*static_cast<F*>(aObject))(aArgs...);
          }) {}
    Result operator()(Args... aArgs) const { return call_(object_, aArgs...); }

private:
    void* object_;
    Result (*call_)(void*, Args...);
};
