// The body of one vector multiply-accumulate kernel, included once per instruction set by
// fec_kernels_x86.cpp inside that set's namespace. Before including, the file defines
// GLW_TARGET (the function attribute naming the instruction set) and `Isa`: the vector type
// `Vec` of `W` bytes, `Src` (a source vector ready to multiply), `Coef` (a coefficient ready to
// multiply with), and zero, load, store, prepare, coefficient, multiply, add, add3 (a ^ b ^ c),
// and optionally mul_add and mul_add2 where the set fuses them.
// Outputs are computed whole and stored, so a final run overlapping the previous one is exact.

// acc + a * x + b * y, in one step where the instruction set has one.
template <class I = Isa>
GLW_TARGET inline typename I::Vec mul_add2(typename I::Vec acc, const typename I::Src& x, const typename I::Coef& a,
                                           const typename I::Src& y, const typename I::Coef& b) {
  if constexpr (requires { I::mul_add2(acc, x, a, y, b); }) {
    return I::mul_add2(acc, x, a, y, b);
  } else {
    return I::add3(acc, I::mul(x, a), I::mul(y, b));
  }
}

template <class I = Isa>
GLW_TARGET inline typename I::Vec mul_add(typename I::Vec acc, const typename I::Src& x, const typename I::Coef& a) {
  if constexpr (requires { I::mul_add(acc, x, a); }) {
    return I::mul_add(acc, x, a);
  } else {
    return I::add(acc, I::mul(x, a));
  }
}

// One run of V vectors at `pos` for G outputs: each source vector is loaded once and multiplied
// into all G accumulators; sources go in pairs so that one three-way add takes two products.
template <unsigned G, unsigned V>
GLW_TARGET inline void dot_run(std::size_t pos, unsigned nsrc, const std::uint8_t* coef, std::size_t coef_stride,
                               const std::uint8_t* const* src, std::uint8_t* const* out) {
  typename Isa::Vec acc[G][V];
  for (unsigned g = 0; g < G; ++g) {
    for (unsigned v = 0; v < V; ++v) acc[g][v] = Isa::zero();
  }
  unsigned j = 0;
  for (; j + 2 <= nsrc; j += 2) {
    typename Isa::Src x[V], y[V];
    for (unsigned v = 0; v < V; ++v) {
      x[v] = Isa::prepare(Isa::load(src[j] + pos + v * Isa::W));
      y[v] = Isa::prepare(Isa::load(src[j + 1] + pos + v * Isa::W));
    }
    for (unsigned g = 0; g < G; ++g) {
      const typename Isa::Coef a = Isa::coefficient(coef[g * coef_stride + j]);
      const typename Isa::Coef b = Isa::coefficient(coef[g * coef_stride + j + 1]);
      for (unsigned v = 0; v < V; ++v) acc[g][v] = mul_add2(acc[g][v], x[v], a, y[v], b);
    }
  }
  if (j < nsrc) {
    typename Isa::Src x[V];
    for (unsigned v = 0; v < V; ++v) x[v] = Isa::prepare(Isa::load(src[j] + pos + v * Isa::W));
    for (unsigned g = 0; g < G; ++g) {
      const typename Isa::Coef a = Isa::coefficient(coef[g * coef_stride + j]);
      for (unsigned v = 0; v < V; ++v) acc[g][v] = mul_add(acc[g][v], x[v], a);
    }
  }
  for (unsigned g = 0; g < G; ++g) {
    for (unsigned v = 0; v < V; ++v) Isa::store(out[g] + pos + v * Isa::W, acc[g][v]);
  }
}

template <unsigned G>
GLW_TARGET void dot_block(std::size_t len, unsigned nsrc, const std::uint8_t* coef, std::size_t coef_stride,
                          const std::uint8_t* const* src, std::uint8_t* const* out) {
  constexpr std::size_t STEP = Isa::RUN * Isa::W;
  std::size_t pos = 0;
  for (; pos + STEP <= len; pos += STEP) dot_run<G, Isa::RUN>(pos, nsrc, coef, coef_stride, src, out);
  while (pos < len) {
    const std::size_t at = pos + Isa::W <= len ? pos : len - Isa::W;
    dot_run<G, 1>(at, nsrc, coef, coef_stride, src, out);
    pos = at + Isa::W;
  }
}

template <unsigned... G>
GLW_TARGET void dot_blocks(std::integer_sequence<unsigned, G...>, unsigned n, std::size_t len, unsigned nsrc,
                           const std::uint8_t* coef, std::size_t coef_stride, const std::uint8_t* const* src,
                           std::uint8_t* const* out) {
  ((n == G + 1 ? dot_block<G + 1>(len, nsrc, coef, coef_stride, src, out) : void()), ...);
}

GLW_TARGET void dot(std::size_t len, unsigned nsrc, unsigned nout, const std::uint8_t* coef, std::size_t coef_stride,
                    const std::uint8_t* const* src, std::uint8_t* const* out) {
  if (len < Isa::W) {
    dot_table(len, nsrc, nout, coef, coef_stride, src, out);
    return;
  }
  while (nout > 0) {
    const unsigned n = nout < Isa::GROUP ? nout : Isa::GROUP;
    dot_blocks(std::make_integer_sequence<unsigned, Isa::GROUP>{}, n, len, nsrc, coef, coef_stride, src, out);
    coef += n * coef_stride;
    out += n;
    nout -= n;
  }
}
