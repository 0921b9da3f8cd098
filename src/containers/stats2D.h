#ifndef VESTRIX_STATS2D_H
#define VESTRIX_STATS2D_H

#include <cmath>
#include <cstdint>
#include <vector>

// Running means, sums of squares and co-moment of a pair of variables, so that
// a correlation needs no stored values (one-pass update, as in stats1D).
class stats2D {
public:
	uint64_t count = 0;
	double old_mean_x = 0, new_mean_x = 0, old_sum_sq_x = 0, new_sum_sq_x = 0;
	double old_mean_y = 0, new_mean_y = 0, old_sum_sq_y = 0, new_sum_sq_y = 0;
	double old_sum_xy = 0, new_sum_xy = 0;

	template <class T> void push(T x_value, T y_value) {
		double x = x_value, y = y_value;
		count++;
		if (count == 1) {
			old_mean_x = new_mean_x = x;
			old_mean_y = new_mean_y = y;
			old_sum_sq_x = old_sum_sq_y = old_sum_xy = new_sum_xy = 0.0;
			return;
		}
		double n = (double)count;
		double dx = x - old_mean_x, dy = y - old_mean_y;
		new_mean_y = old_mean_y + dy / n;
		new_mean_x = old_mean_x + dx / n;
		// Co-moment update: old deviation of x times new deviation of y.
		new_sum_xy = old_sum_xy + dx * (y - new_mean_y);
		new_sum_sq_y = old_sum_sq_y + (y - new_mean_y) * dy;
		new_sum_sq_x = old_sum_sq_x + (x - new_mean_x) * dx;
		old_mean_x = new_mean_x;
		old_sum_sq_x = new_sum_sq_x;
		old_mean_y = new_mean_y;
		old_sum_sq_y = new_sum_sq_y;
		old_sum_xy = new_sum_xy;
	}

	// Pearson r; NaN for a single pair or a constant variable (0 / 0).
	double corrXY() const {
		if (count == 0) return 0.0;
		double m = (double)(count - 1);
		double vx = (count > 1) ? new_sum_sq_x / m : 0.0;
		double vy = (count > 1) ? new_sum_sq_y / m : 0.0;
		return new_sum_xy / (m * std::sqrt(vx) * std::sqrt(vy));
	}
};

// Population moments over the first n entries of float vectors.
inline float mean(int n, const std::vector<float>& x) {
	float sum = 0.0f;
	for (int i = 0; i < n; i++) sum += x[i];
	return sum / n;
}

inline float stdDev(int n, const std::vector<float>& x, float m) {
	float sum = 0.0f;
	for (int i = 0; i < n; i++) sum += (x[i] - m) * (x[i] - m);
	return std::sqrt(sum / n);
}

inline float pearson_prec(int n, const std::vector<float>& x, const std::vector<float>& y, float mx, float sx, float my, float sy) {
	float sum = 0.0f;
	for (int i = 0; i < n; i++) sum += (x[i] - mx) * (y[i] - my);
	return sum / (n * sx * sy);
}

inline float pearson(int n, const std::vector<float>& x, const std::vector<float>& y) {
	float mx = mean(n, x), my = mean(n, y);
	return pearson_prec(n, x, y, mx, stdDev(n, x, mx), my, stdDev(n, y, my));
}

#endif
