#pragma once
// A visitor made of one lambda for each alternative of a variant: std::visit then fails to compile
// when an alternative has none.

namespace outcomes {

template <class... Lambdas>
struct Overloaded : Lambdas... {
  using Lambdas::operator()...;
};

}  // namespace outcomes
