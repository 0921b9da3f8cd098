#include "site_keys.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

#ifdef __SSE2__
// transpose8 on both 64-bit lanes.
inline __m128i transpose8x2(__m128i x) {
	__m128i t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 7)), _mm_set1_epi64x(0x00AA00AA00AA00AAll));
	x = _mm_xor_si128(_mm_xor_si128(x, t), _mm_slli_epi64(t, 7));
	t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 14)), _mm_set1_epi64x(0x0000CCCC0000CCCCll));
	x = _mm_xor_si128(_mm_xor_si128(x, t), _mm_slli_epi64(t, 14));
	t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 28)), _mm_set1_epi64x(0x00000000F0F0F0F0ll));
	return _mm_xor_si128(_mm_xor_si128(x, t), _mm_slli_epi64(t, 28));
}

// Keys of 16 byte columns: r[i] holds the 16 bytes of row i.
inline void keys16(const __m128i r[8], unsigned char* key) {
	// Interleaved into 64-bit lanes (r0[c], r1[c], ..., r7[c]), two columns a vector.
	__m128i a[8], b[8];
	for (int i = 0; i < 4; i++) {
		a[2 * i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);      // columns 0-7
		a[2 * i + 1] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);  // columns 8-15
	}
	for (int half = 0; half < 2; half++)
		for (int g = 0; g < 2; g++) {
			b[4 * half + 2 * g] = _mm_unpacklo_epi16(a[4 * g + half], a[4 * g + 2 + half]);
			b[4 * half + 2 * g + 1] = _mm_unpackhi_epi16(a[4 * g + half], a[4 * g + 2 + half]);
		}
	// b[4h + 2g + q]: rows 4g..4g+3 of columns 8h + 4q .. 8h + 4q + 3.
	for (int h = 0; h < 2; h++)
		for (int q = 0; q < 2; q++)
			for (int lo = 0; lo < 2; lo++) {
				const __m128i x = lo ? _mm_unpackhi_epi32(b[4 * h + q], b[4 * h + 2 + q])
				                     : _mm_unpacklo_epi32(b[4 * h + q], b[4 * h + 2 + q]);
				__m128i y = transpose8x2(x);
				// Bytes of each lane in reverse order, as in the scalar version.
				y = _mm_shufflehi_epi16(_mm_shufflelo_epi16(y, 0x1B), 0x1B);
				y = _mm_or_si128(_mm_slli_epi16(y, 8), _mm_srli_epi16(y, 8));
				_mm_storeu_si128((__m128i*)(key + 8 * (8 * h + 4 * q + 2 * lo)), y);
			}
}
#endif

}  // namespace

void make_site_keys(const haplotype_matrix_view& M, uint64_t first, int b, unsigned char* key, uint64_t from,
                    uint64_t to) {
	const uint64_t row_bytes = M.row_bytes;
	const unsigned char* rows = M.row(first);
	uint64_t c = from;
#ifdef __SSE2__
	__m128i r[8];
	for (int i = b; i < 8; i++) r[i] = _mm_setzero_si128();
	for (; c + 16 <= to; c += 16) {
		for (int i = 0; i < b; i++) r[i] = _mm_loadu_si128((const __m128i*)(rows + i * row_bytes + c));
		keys16(r, key + 8 * c);
	}
#endif
	// key[h] bit i = allele of h at site first + i.
	for (; c < to; c++) {
		uint64_t x = 0;
		for (int i = 0; i < b; i++) x |= (uint64_t)rows[i * row_bytes + c] << (8 * i);
		// Haplotype 8c + j is bit 7 - j of its byte: byte 7 - j of the
		// transpose, so the eight keys are its bytes in reverse order.
		uint64_t y = transpose8(x);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
		y = __builtin_bswap64(y);
#endif
		std::memcpy(key + 8 * c, &y, 8);
	}
}

