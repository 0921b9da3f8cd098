/*
 * Updates the mean and the sum of squared deviations at each push, so that no value is stored.
 */
#ifndef VESTRIX_STATS1D_H
#define VESTRIX_STATS1D_H

// Running mean and sample variance of one variable (Welford's update).
class stats1D {
public:
	unsigned long count = 0;
	double old_mean = 0, new_mean = 0, old_sum_sq = 0, new_sum_sq = 0;

	void push(double x) {
		count++;
		if (count == 1) {
			old_mean = new_mean = x;
			old_sum_sq = 0.0;
		} else {
			new_mean = old_mean + (x - old_mean) / count;
			// Pushing 2 then 4: the mean becomes 3, the sum 0 + (4-2)*(4-3) = 2, the variance 2/1
			// = 2.
			new_sum_sq = old_sum_sq + (x - old_mean) * (x - new_mean);
			old_mean = new_mean;
			old_sum_sq = new_sum_sq;
		}
	}
	double mean() const { return (count > 0) ? new_mean : 0.0; }
	double variance() const { return (count > 1) ? new_sum_sq / (count - 1) : 0.0; }
	unsigned long size() const { return count; }
	void clear() { count = 0; old_mean = new_mean = old_sum_sq = new_sum_sq = 0.0; }
};

#endif
