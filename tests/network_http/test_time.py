"""How long a server that a test starts may wait: until the test gives up."""

import os
import time


def seconds_left():
    """The seconds until the test that started this process gives up
    (QM_TEST_GIVE_UP, the steady clock's nanoseconds, as tests/support/
    test_time.h hands it on: the server ends by then at the latest); 300 when
    run by hand."""
    give_up = os.environ.get("QM_TEST_GIVE_UP", "")
    if give_up.isdigit():
        return max(1.0, int(give_up) / 1e9 - time.monotonic())
    return 300.0
