#pragma once
// The result type of every fallible operation: `std::expected` that the compiler does not let the
// caller drop. Calling a function that returns a `Result` and ignoring what it gives is a warning
// (an error in the CI build); a result that is really not needed is discarded with `(void)` and a
// comment saying why.
//
// `Result<T, E>` is a `std::expected<T, E>` in every other respect: it is built from a value, from
// `std::unexpected`, and from a plain `std::expected` of the same types, and it is passed wherever a
// `std::expected<T, E>` is taken. Its `and_then`, `or_else`, `transform` and `transform_error` take
// continuations that return a `Result` or a plain `std::expected`, and give a `Result` again:
//
//     return read_row(id).and_then(check_row).transform_error(to_storage_error);

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>

namespace lanternix::common {

template <class T, class E>
class Result;

namespace result_detail {

template <class R>
struct AsResult {};
template <class T, class E>
struct AsResult<std::expected<T, E>> {
    using type = Result<T, E>;
};
template <class T, class E>
struct AsResult<Result<T, E>> {
    using type = Result<T, E>;
};
// The `Result` a continuation's own result (a `Result` or a `std::expected`) stands for.
template <class R>
using as_result_t = typename AsResult<std::remove_cvref_t<R>>::type;

}  // namespace result_detail

template <class T, class E>
class [[nodiscard]] Result : public std::expected<T, E> {
public:
    using Base = std::expected<T, E>;
    using Base::Base;
    using Base::operator=;

    constexpr Result() = default;
    constexpr Result(const Base& other) : Base(other) {}       // NOLINT(google-explicit-constructor)
    constexpr Result(Base&& other) : Base(std::move(other)) {}  // NOLINT(google-explicit-constructor)

    // The plain `std::expected`, for code that matches on that type.
    constexpr const Base& base() const& { return *this; }
    constexpr Base&& base() && { return std::move(*this); }

    // The continuation's result when this holds a value, else this error.
    template <class F>
    constexpr auto and_then(F&& f) & {
        return and_then_of(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto and_then(F&& f) const& {
        return and_then_of(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto and_then(F&& f) && {
        return and_then_of(std::move(*this), std::forward<F>(f));
    }

    // The continuation's result when this holds an error, else this value.
    template <class F>
    constexpr auto or_else(F&& f) & {
        return or_else_of(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto or_else(F&& f) const& {
        return or_else_of(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto or_else(F&& f) && {
        return or_else_of(std::move(*this), std::forward<F>(f));
    }

    // The value passed through `f`; an error stays as it is.
    template <class F>
    constexpr auto transform(F&& f) & {
        return transform_of(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto transform(F&& f) const& {
        return transform_of(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto transform(F&& f) && {
        return transform_of(std::move(*this), std::forward<F>(f));
    }

    // The error passed through `f`; a value stays as it is.
    template <class F>
    constexpr auto transform_error(F&& f) & {
        return transform_error_of(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto transform_error(F&& f) const& {
        return transform_error_of(*this, std::forward<F>(f));
    }
    template <class F>
    constexpr auto transform_error(F&& f) && {
        return transform_error_of(std::move(*this), std::forward<F>(f));
    }

private:
    template <class Self, class F>
    static constexpr auto and_then_of(Self&& self, F&& f) {
        if constexpr (std::is_void_v<T>) {
            using R = result_detail::as_result_t<std::invoke_result_t<F>>;
            static_assert(std::is_same_v<typename R::error_type, E>, "the continuation keeps the error type");
            if (self.has_value()) return R(std::invoke(std::forward<F>(f)));
            return R(std::unexpect, std::forward<Self>(self).error());
        } else {
            using R = result_detail::as_result_t<std::invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
            static_assert(std::is_same_v<typename R::error_type, E>, "the continuation keeps the error type");
            if (self.has_value()) return R(std::invoke(std::forward<F>(f), *std::forward<Self>(self)));
            return R(std::unexpect, std::forward<Self>(self).error());
        }
    }

    template <class Self, class F>
    static constexpr auto or_else_of(Self&& self, F&& f) {
        using R = result_detail::as_result_t<std::invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
        static_assert(std::is_same_v<typename R::value_type, T>, "the continuation keeps the value type");
        if (!self.has_value()) return R(std::invoke(std::forward<F>(f), std::forward<Self>(self).error()));
        if constexpr (std::is_void_v<T>) {
            return R();
        } else {
            return R(std::in_place, *std::forward<Self>(self));
        }
    }

    template <class Self, class F>
    static constexpr auto transform_of(Self&& self, F&& f) {
        if constexpr (std::is_void_v<T>) {
            using U = std::remove_cv_t<std::invoke_result_t<F>>;
            using R = Result<U, E>;
            if (!self.has_value()) return R(std::unexpect, std::forward<Self>(self).error());
            if constexpr (std::is_void_v<U>) {
                std::invoke(std::forward<F>(f));
                return R();
            } else {
                return R(std::in_place, std::invoke(std::forward<F>(f)));
            }
        } else {
            using U = std::remove_cv_t<std::invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
            using R = Result<U, E>;
            if (!self.has_value()) return R(std::unexpect, std::forward<Self>(self).error());
            if constexpr (std::is_void_v<U>) {
                std::invoke(std::forward<F>(f), *std::forward<Self>(self));
                return R();
            } else {
                return R(std::in_place, std::invoke(std::forward<F>(f), *std::forward<Self>(self)));
            }
        }
    }

    template <class Self, class F>
    static constexpr auto transform_error_of(Self&& self, F&& f) {
        using G = std::remove_cv_t<std::invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
        using R = Result<T, G>;
        if (!self.has_value()) return R(std::unexpect, std::invoke(std::forward<F>(f), std::forward<Self>(self).error()));
        if constexpr (std::is_void_v<T>) {
            return R();
        } else {
            return R(std::in_place, *std::forward<Self>(self));
        }
    }
};

}  // namespace lanternix::common
