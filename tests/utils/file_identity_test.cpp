/*
 * Checks when two paths would name one written file, even before it exists, and when a path is the
 * place standard output goes to. The first test sets links and missing names in a scratch
 * directory against realpath. The second redirects descriptor 1, collects its answers, restores
 * the descriptor and then checks them.
 */
#include "file_identity.h"

#include "e2e.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string real(const std::string& path) {
	char buffer[PATH_MAX];
	return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

TEST(FileIdentity, FilesNotWrittenYetAreComparedByTheirWouldBePath) {
	e2e::scratch_dir dir;
	ASSERT_EQ(e2e::shell("cd '" + dir.dir + "' && mkdir sub && ln -s sub link && ln -s new2.txt dangling && "
						 "echo x > old.txt && ln -s old.txt old_link")
				  .exit_code,
			  0);
	EXPECT_EQ(would_be_path(dir.path("new.txt")), real(dir.dir) + "/new.txt");
	EXPECT_EQ(would_be_path(dir.path("link/../link/new.txt")), real(dir.dir) + "/sub/new.txt");
	EXPECT_EQ(would_be_path("no_such_name"), would_be_path(real(".") + "/no_such_name"));
	// No file can be written under these names: nodir is missing and the other three end at a
	// directory, so the answer is an empty path.
	for (std::string name : {"nodir/new.txt", "sub/", "sub/.", "sub/.."})
		EXPECT_EQ(would_be_path(dir.path(name)), "") << name;

	struct tcase {
		std::string a, b;
		bool same;
	};
	std::vector<tcase> cases = {
		{"new.txt", "./new.txt", true},
		{"new.txt", "sub/../new.txt", true},
		{"new.txt", "sub//..//./new.txt", true},
		{"link/new.txt", "sub/new.txt", true},
		{"dangling", "new2.txt", true},
		{"new.txt", "sub/new.txt", false},
		{"new.txt", "new.txt.csi", false},
		{"old.txt", "./old_link", true},
		{"old.txt", "new.txt", false},
		{"dangling", "old.txt", false},
		{"nodir/new.txt", "nodir/new.txt", false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.a + " vs " + c.b);
		EXPECT_EQ(same_written_file(dir.path(c.a), dir.path(c.b)), c.same);
		// The answer must not depend on the order of the two paths. The row nodir/new.txt is false
		// even against itself: it has no would-be path.
		EXPECT_EQ(same_written_file(dir.path(c.b), dir.path(c.a)), c.same);
	}
	// Output thrown away twice is not two outputs in one file.
	EXPECT_FALSE(same_written_file("/dev/null", "/dev/null"));
	// Nothing was created by looking.
	EXPECT_FALSE(e2e::file_exists(dir.path("new.txt")));
	EXPECT_FALSE(e2e::file_exists(dir.path("new2.txt")));
}

TEST(FileIdentity, StandardOutputIsRecognisedByWhereItGoes) {
	e2e::scratch_dir dir;
	e2e::write_file(dir.path("other.txt"), "");
	EXPECT_TRUE(is_standard_output("-"));
	// Text still buffered would otherwise be flushed into out.txt after the switch.
	fflush(stdout);
	int saved = dup(STDOUT_FILENO);
	ASSERT_GE(saved, 0);
	auto standard_output_to = [&](const std::string& path) {
		int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(dup2(fd, STDOUT_FILENO), STDOUT_FILENO);
		close(fd);
	};
	standard_output_to(dir.path("out.txt"));
	// Kept in variables because gtest reports failures on standard output, which points at the
	// file here.
	bool to_file = is_standard_output(dir.path("out.txt")), through_link = is_standard_output("/dev/stdout"),
		 other = is_standard_output(dir.path("other.txt"));
	standard_output_to("/dev/null");
	bool null_device = is_standard_output("/dev/null");
	dup2(saved, STDOUT_FILENO);
	close(saved);
	EXPECT_TRUE(to_file);
	EXPECT_TRUE(through_link);
	EXPECT_FALSE(other);
	EXPECT_FALSE(null_device);
}
