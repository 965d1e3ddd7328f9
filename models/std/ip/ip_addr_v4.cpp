/*
 * ip_addr_v4.cpp: the IPv4 address package (ip_address_*, ip_smask_*,
 * ip_default_smask_*, ip_mcast_addr_info_*, Ip_Address_Multicast_*,
 * Ip_Next_Available_Mcast_Addr).
 *
 * Addresses are plain 32-bit integers, compared and masked directly.
 * Dotted text comes in from node attributes and goes out to traces, logs
 * and export files. The multicast memberships of a node live in the
 * "multicast address list" (a pointer attribute) of the node's "ip"
 * registry record: the IP router owns that list, this package only adds
 * and removes its IpT_Mcast_Addr_Info elements.
 *
 * Per-simulation state: the two address constants, the once-flags of
 * ip_address_pkg_init and ip_address_create, the membership pool handle and
 * the counter of Ip_Next_Available_Mcast_Addr; the library reset restores
 * them all before every run.
 */
#include "ip_addr_v4.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "nmu_pr.h"
#include "sim_library.h"

IpT_Address IpI_Default_Addr = IpC_Address_Invalid;
IpT_Address IpI_Broadcast_Addr = IpC_Address_Invalid;

namespace {

/* Once-flags, set before the work they guard (ip_address_pkg_init parses
 * with ip_address_create, which itself initialises the package). */
int ip_address_pkg_init_done = 0;
int ip_address_create_init_done = 0;

Pmohandle ip_mcast_addr_info_pool = NULL;

/* The last group handed out by Ip_Next_Available_Mcast_Addr; unset before
 * the first call. */
IpT_Address ip_next_mcast_addr = IpC_Address_Invalid;

/* The IP router joins 224.0.0.1, 224.0.0.2 and 224.0.0.13 itself: groups
 * are handed out from the one after. */
const IpT_Address ip_next_mcast_addr_start = 0xe000000du; /* 224.0.0.13 */

/* Last first octet a stepped network may reach, by class. Class A stops at
 * 126 so that stepping stays inside the class (127 is loopback). */
const int ip_last_first_octet_a = 126;
const int ip_last_first_octet_b = 191;
const int ip_last_first_octet_c = 223;

int ip_octet(IpT_Address addr, int index) { return (int)((addr >> (8 * (3 - index))) & 0xffu); }

bool ip_is_class_d(IpT_Address addr) {
    int first = ip_octet(addr, 0);
    return first >= 224 && first <= 239;
}

/* The dotted text of addr, for messages. */
/* A message line with one text inserted at its "%s". */
std::string ip_format_text(const char *format, const std::string &text) {
    const char *mark = std::strstr(format, "%s");
    if (mark == NULL) return format;
    return std::string(format, (size_t)(mark - format)) + text + (mark + 2);
}

/* Reads one dotted field as a decimal integer: leading blanks, an optional
 * sign, then digits up to the first other character; no digits read 0. The
 * magnitude is capped (anything above 255 is an error anyway). */
long ip_field_value(const char *field, const char *end) {
    const char *p = field;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) p++;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = (*p == '-');
        p++;
    }
    long value = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        if (value < 100000) value = value * 10 + (*p - '0');
        p++;
    }
    return negative ? -value : value;
}

/* The node's "ip" registry records, in a new list the caller destroys. */
PrgT_List *ip_node_ip_records(Objid node_objid) {
    PrgT_List *records = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, records, "node objid", NmuPrC_Objid, node_objid, "protocol",
                            NmuPrC_String, "ip", (const char *)NULL);
    return records;
}

/* The membership list of an "ip" record, or NULL when it publishes none. */
PrgT_List *ip_record_mcast_list(NmuPrT_Process_Record *record) {
    void *list = NULL;
    if (nmu_pr_attr_get(record, "multicast address list", NmuPrC_Pointer, &list) == 0) return NULL;
    return (PrgT_List *)list;
}

void ip_address_reset(void) {
    IpI_Default_Addr = IpC_Address_Invalid;
    IpI_Broadcast_Addr = IpC_Address_Invalid;
    ip_address_pkg_init_done = 0;
    ip_address_create_init_done = 0;
    ip_mcast_addr_info_pool = NULL;
    ip_next_mcast_addr = IpC_Address_Invalid;
}

SIM_LIBRARY_RESET(ip_address_reset);

}  // namespace

void ip_address_pkg_init(void) {
    if (ip_address_pkg_init_done) return;
    ip_address_pkg_init_done = 1;
    if (IpI_Broadcast_Addr == IpC_Address_Invalid) IpI_Broadcast_Addr = ip_address_create("255.255.255.255");
    if (IpI_Default_Addr == IpC_Address_Invalid) IpI_Default_Addr = ip_address_create("0.0.0.0");
}

IpT_Address ip_address_create(const char *text) {
    if (!ip_address_create_init_done) {
        ip_address_create_init_done = 1;
        ip_address_pkg_init();
    }
    if (text == NULL) text = "";

    IpT_Address addr = 0;
    int octets = 0;
    const char *field = text;
    while (octets < 4) {
        const char *end = std::strchr(field, '.');
        if (end == NULL) end = field + std::strlen(field);
        long value = ip_field_value(field, end);
        if (value < 0 || value > 255) {
            std::string line = ip_format_text("Illegal format for IP address (%s)", text);
            prim_sim_message(line.c_str(), "passed to ip_address_create ().");
            return IpC_Address_Invalid;
        }
        addr |= (IpT_Address)value << (8 * (3 - octets));
        octets++;
        if (*end == '\0') break;
        field = end + 1;
    }
    return addr;
}

int ip_address_text_valid(const char *text) {
    if (text == NULL) return 0;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const char *p = text;
    while (blank(*p)) p++;
    for (int field = 0; field < 4; field++) {
        if (field > 0 && *p++ != '.') return 0;
        int digits = 0, value = 0;
        for (; *p >= '0' && *p <= '9' && digits < 4; p++, digits++) value = value * 10 + (*p - '0');
        if (digits == 0 || digits > 3 || value > 255) return 0;
    }
    while (blank(*p)) p++;
    return *p == '\0' ? 1 : 0;
}

void ip_address_print(NmuT_Text_Buf buf, IpT_Address addr) {
    if (addr == IpC_Address_Invalid) {
        nmu_text_copy(buf, "Invalid");
        return;
    }
    char text[IpC_Address_Text_Size];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", ip_octet(addr, 0), ip_octet(addr, 1), ip_octet(addr, 2),
                  ip_octet(addr, 3));
    nmu_text_copy(buf, text);
}

std::string ip_address_dotted(IpT_Address addr) {
    char text[IpC_Address_Text_Size];
    ip_address_print(NMU_TEXT_BUF(text), addr);
    return text;
}

void ip_address_print_debug(IpT_Address addr) { std::printf("%s\n", ip_address_dotted(addr).c_str()); }

IpT_Address *ip_address_create_dynamic(IpT_Address addr) {
    IpT_Address *copy = (IpT_Address *)prim_prg_mem_alloc(sizeof(IpT_Address));
    if (copy != NULL) *copy = addr;
    return copy;
}

void ip_address_destroy_dynamic(IpT_Address *addr_ptr) { prim_prg_mem_free(addr_ptr); }

int ip_address_increment(IpT_Address *addr_ptr, IpT_Address mask) {
    IpT_Address before = *addr_ptr;
    /* Adding one to octet 3 and carrying into octets 2, 1 and 0 is the
     * 32-bit addition; octet 0 wraps only from 255.255.255.255. */
    *addr_ptr = before + 1u;
    bool wrapped = (before == 0xffffffffu);
    return (wrapped || (*addr_ptr & mask) != (before & mask)) ? 0 : -1;
}

int ip_net_address_increment(IpT_Address *addr_ptr, int addr_class) {
    /* The last octet of the class's network part, and the last first octet
     * a network of the class may have. */
    int last_octet, last_first_octet;
    switch (addr_class) {
    case IpC_Address_Class_A:
        last_octet = 0;
        last_first_octet = ip_last_first_octet_a;
        break;
    case IpC_Address_Class_B:
        last_octet = 1;
        last_first_octet = ip_last_first_octet_b;
        break;
    case IpC_Address_Class_C:
        last_octet = 2;
        last_first_octet = ip_last_first_octet_c;
        break;
    default:
        return 0;
    }

    int octet[4];
    ip_address_fields_obtain(*addr_ptr, &octet[0], &octet[1], &octet[2], &octet[3]);
    bool wrapped = false;
    for (int i = last_octet; i >= 0; i--) {
        octet[i] = (octet[i] + 1) & 0xff;
        if (octet[i] != 0) break;
        if (i == 0) wrapped = true;
    }
    *addr_ptr = ((IpT_Address)octet[0] << 24) | ((IpT_Address)octet[1] << 16) | ((IpT_Address)octet[2] << 8) |
                (IpT_Address)octet[3];
    return (wrapped || octet[0] > last_first_octet) ? 0 : -1;
}

int ip_address_is_broadcast(IpT_Address addr, IpT_Address mask) {
    if (mask == IpI_Broadcast_Addr) return 0;
    return ((addr & ~mask) == ~mask) ? 1 : 0;
}

IpT_Address_Range *ip_address_range_create(IpT_Address addr, IpT_Address mask) {
    IpT_Address_Range *range = (IpT_Address_Range *)prim_prg_mem_alloc(sizeof(IpT_Address_Range));
    if (range == NULL)
        prim_sim_end("Error in ip_addr_v4:", "Could not allocate memory for an IpT_Address_Range.", NULL, NULL);
    range->address = addr;
    range->subnet_mask = mask;
    return range;
}

IpT_Address_Range *ip_address_range_copy(const IpT_Address_Range *range) {
    return ip_address_range_create(range->address, range->subnet_mask);
}

void ip_address_range_destroy(IpT_Address_Range *range) { prim_prg_mem_free(range); }

void ip_address_range_print(NmuT_Text_Buf addr_buf, NmuT_Text_Buf mask_buf, const IpT_Address_Range *range) {
    ip_address_print(addr_buf, range->address);
    ip_address_print(mask_buf, range->subnet_mask);
}

int ip_address_range_check(IpT_Address addr, const IpT_Address_Range *range) {
    if (range->address == IpI_Default_Addr) return 0;
    if (range->subnet_mask == IpI_Default_Addr) return 0;
    return ((addr & range->subnet_mask) == (range->address & range->subnet_mask)) ? 1 : 0;
}

int ip_address_class(IpT_Address addr) {
    int first = ip_octet(addr, 0);
    if (first >= 1 && first <= 126) return IpC_Address_Class_A;
    if (first >= 128 && first <= 191) return IpC_Address_Class_B;
    if (first >= 192 && first <= 223) return IpC_Address_Class_C;
    if (first >= 224 && first <= 239) return IpC_Address_Class_D;
    std::string line = ip_format_text("Unable to determine address class for IP address (%s)", ip_address_dotted(addr));
    prim_sim_end("Error in \"ip_address_class ()\":", line.c_str(), NULL, NULL);
}

IpT_Address ip_default_smask_from_class(int addr_class) {
    switch (addr_class) {
    case IpC_Address_Class_A:
        return 0xff000000u;
    case IpC_Address_Class_B:
        return 0xffff0000u;
    case IpC_Address_Class_C:
        return 0xffffff00u;
    default:
        return 0u;
    }
}

IpT_Address ip_default_smask_create(IpT_Address addr) { return ip_default_smask_from_class(ip_address_class(addr)); }

int ip_smask_address_verify(IpT_Address addr, IpT_Address mask) {
    int covered;
    switch (ip_address_class(addr)) {
    case IpC_Address_Class_A:
        covered = 1;
        break;
    case IpC_Address_Class_B:
        covered = 2;
        break;
    case IpC_Address_Class_C:
        covered = 3;
        break;
    default:
        return 1; /* class D */
    }
    for (int i = 0; i < covered; i++)
        if (ip_octet(mask, i) != 255) return 0;
    return 1;
}

void ip_address_fields_obtain(IpT_Address addr, int *octet0_ptr, int *octet1_ptr, int *octet2_ptr, int *octet3_ptr) {
    *octet0_ptr = ip_octet(addr, 0);
    *octet1_ptr = ip_octet(addr, 1);
    *octet2_ptr = ip_octet(addr, 2);
    *octet3_ptr = ip_octet(addr, 3);
}

int ip_smask_length_count(IpT_Address mask) { return __builtin_popcount(mask); }

IpT_Address ip_smask_from_length_create(int length) {
    if (length >= 32) return 0xffffffffu;
    if (length <= 0) return 0u;
    IpT_Address mask = 0;
    int octet = 0;
    for (; length >= 8; length -= 8, octet++) mask |= 0xffu << (8 * (3 - octet));
    if (length > 0) mask |= (IpT_Address)(256 - (1 << (8 - length))) << (8 * (3 - octet));
    return mask;
}

IpT_Mcast_Addr_Info *ip_mcast_addr_info_alloc(void) {
    if (ip_mcast_addr_info_pool == NULL)
        ip_mcast_addr_info_pool =
            prim_prg_pmo_define("IpT_Mcast_Addr_Info data structures", sizeof(IpT_Mcast_Addr_Info), 100);
    IpT_Mcast_Addr_Info *info = (IpT_Mcast_Addr_Info *)prim_prg_pmo_alloc(ip_mcast_addr_info_pool);
    if (info == NULL)
        prim_sim_end("Error in ip_addr_v4:", "Could not allocated memory for the IpT_Mcast_Addr_Info",
                     "data structure from the pooled memory", NULL);
    return info;
}

void ip_mcast_addr_info_dealloc(IpT_Mcast_Addr_Info *info) { prim_prg_mem_free(info); }

IpT_Mcast_Addr_Info *ip_mcast_addr_info_get(PrgT_List *mcast_list, IpT_Address group, int intf_index) {
    int count = prim_prg_list_size(mcast_list);
    for (int i = 0; i < count; i++) {
        IpT_Mcast_Addr_Info *info = (IpT_Mcast_Addr_Info *)prim_prg_list_access(mcast_list, i);
        if (info->group_addr == group && info->intf_index == intf_index) return info;
    }
    return NULL;
}

void ip_mcast_addr_info_add(PrgT_List *mcast_list, IpT_Address group, int intf_index) {
    if (mcast_list == NULL) return;
    IpT_Mcast_Addr_Info *info = ip_mcast_addr_info_alloc();
    info->group_addr = group;
    info->intf_index = intf_index;
    prim_prg_list_insert(mcast_list, info, PRGC_LISTPOS_TAIL);
}

void ip_mcast_addr_info_delete(PrgT_List *mcast_list, IpT_Address group, int intf_index) {
    int count = prim_prg_list_size(mcast_list);
    for (int i = 0; i < count; i++) {
        IpT_Mcast_Addr_Info *info = (IpT_Mcast_Addr_Info *)prim_prg_list_access(mcast_list, i);
        if (info->group_addr == group && info->intf_index == intf_index) {
            prim_prg_list_remove(mcast_list, i);
            ip_mcast_addr_info_dealloc(info);
            return;
        }
    }
    if (!prim_sim_debug()) return;
    char line[128];
    std::snprintf(line, sizeof line, "the IP group address, %s, and IP interface, %d", ip_address_dotted(group).c_str(),
                  intf_index);
    prim_prg_odb_print_major("Warning in ip_addr_v4: ", "Trying to delete IpT_Mcast_Addr_Info data structure for", line,
                             "from the given list, but the data structure doesn't exist in the list",
                             (const char *)NULL);
}

void Ip_Address_Multicast_Register(IpT_Address group, int intf_index, Objid node_objid) {
    if (!ip_is_class_d(group)) {
        if (prim_sim_debug()) {
            std::string line = ip_format_text("Unable to register (%s) as a multicast address.  Not a class D address.",
                                              ip_address_dotted(group));
            prim_prg_odb_print_minor(line.c_str(), (const char *)NULL);
        }
        return;
    }
    PrgT_List *records = ip_node_ip_records(node_objid);
    if (prim_prg_list_size(records) != 1) {
        if (prim_sim_debug()) {
            std::string line = ip_format_text(
                "Unable to register (%s) as a multicast address.  Either zero or several ip modules in node",
                ip_address_dotted(group));
            prim_prg_odb_print_major(line.c_str(), (const char *)NULL);
        }
    } else {
        /* A record that publishes no list has nothing to join into. */
        PrgT_List *mcast_list = ip_record_mcast_list((NmuPrT_Process_Record *)prim_prg_list_access(records, 0));
        if (mcast_list != NULL && ip_mcast_addr_info_get(mcast_list, group, intf_index) == NULL)
            ip_mcast_addr_info_add(mcast_list, group, intf_index);
    }
    prim_prg_list_destroy(records);
}

void Ip_Address_Multicast_Deregister(IpT_Address group, int intf_index, Objid node_objid) {
    PrgT_List *records = ip_node_ip_records(node_objid);
    if (prim_prg_list_size(records) != 1) {
        if (prim_sim_debug()) {
            std::string line = ip_format_text(
                "Unable to de-register multicast address (%s).  Either zero or several ip modules in node",
                ip_address_dotted(group));
            prim_prg_odb_print_minor(line.c_str(), (const char *)NULL);
        }
    } else {
        PrgT_List *mcast_list = ip_record_mcast_list((NmuPrT_Process_Record *)prim_prg_list_access(records, 0));
        if (mcast_list != NULL) ip_mcast_addr_info_delete(mcast_list, group, intf_index);
    }
    prim_prg_list_destroy(records);
}

IpT_Address Ip_Next_Available_Mcast_Addr(void) {
    if (ip_next_mcast_addr == IpC_Address_Invalid) ip_next_mcast_addr = ip_next_mcast_addr_start;
    if (ip_octet(ip_next_mcast_addr, 3) == 255) return IpC_Address_Invalid;
    ip_next_mcast_addr += 1u;
    return ip_next_mcast_addr;
}
