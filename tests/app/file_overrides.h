#ifndef FILE_OVERRIDES_H
#define FILE_OVERRIDES_H

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// While it lives, the calling thread (and threads it starts) loses the
// capabilities that let root read and write any file, so permission tests
// mean the same under CI's root as for a user.
class WithoutFileOverrides
{
public:
    WithoutFileOverrides()
    {
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped = syscall(SYS_capset, &header, reduced) == 0;
    }
    ~WithoutFileOverrides()
    {
        if (dropped)
            syscall(SYS_capset, &header, saved);
    }
    WithoutFileOverrides(const WithoutFileOverrides &) = delete;
    WithoutFileOverrides &operator=(const WithoutFileOverrides &) = delete;

private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2] = {};
    bool dropped = false;
};

#endif
