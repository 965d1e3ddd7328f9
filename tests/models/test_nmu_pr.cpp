// The process registry: registration, typed attributes, discovery by node,
// by module and among a module's neighbours, and its per-simulation reset.
#include <cstring>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "nmu_pr.h"
#include "objdb.h"
#include "util.h"

namespace {

// Registers processes, gives them typed attributes and checks which records a discovery returns
// and in which order. Records are kept sorted by node, and a discovery takes an optional neighbour
// module plus name, type and value triples closed by a null pointer; it fills a caller's list with
// record handles and returns -1 when something matched, 0 when nothing did. The plain fixture uses
// made-up node ids, the derived one loads a scenario for module and stream queries, and the last
// classes run the registry inside simulations. All of them share one global registry, which a
// library reset clears.
Pmohandle record_pool() { return prim_prg_pmo_define("NmuPrT_Process_Record", sizeof(NmuPrT_Process_Record), 0); }
Pmohandle attr_pool() { return prim_prg_pmo_define("NmuPrT_Attr", sizeof(NmuPrT_Attr), 0); }

// The second field exists so that tests can build two handles with the same process id and
// different remaining bytes.
Prohandle pro(int id, int reserved = 0) { return Prohandle{id, reserved}; }

std::string name_of(NmuPrT_Process_Record *rec) {
    char buf[64] = "";
    NmuT_Text_Buf tb = NMU_TEXT_BUF(buf);
    if (nmu_pr_attr_get(rec, "process name", NmuPrC_String, &tb) != -1) return "<none>";
    return buf;
}

// The "process name" of every handle of a discovery result, in order.
std::vector<std::string> names(const PrgT_List *list) {
    std::vector<std::string> out;
    for (int i = 0; i < prim_prg_list_size(list); i++)
        out.push_back(name_of(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(list, i))));
    return out;
}

using Names = std::vector<std::string>;

// Every test starts with an empty registry and must leave no pooled record
// and no heap block behind once the registry is reset.
class NmuPr : public ::testing::Test {
  protected:
    void SetUp() override {
        kt::std_library_reset();
        // The baselines follow the reset, so records of an earlier test are not counted as this
        // one's.
        records0 = prim_prg_pmo_in_use(record_pool());
        attrs0 = prim_prg_pmo_in_use(attr_pool());
        blocks0 = simk::mem_heap_blocks_in_use();
        prim_prg_list_init(&out);
    }
    void TearDown() override {
        // The result list holds handles that belong to the registry, so it is emptied and its
        // elements are not freed. This comes before the reset and the heap count, which must see
        // nothing held by the test.
        prim_prg_list_init(&out);
        kt::std_library_reset();
        EXPECT_EQ(prim_prg_pmo_in_use(record_pool()), records0) << "registry records left after the reset";
        EXPECT_EQ(prim_prg_pmo_in_use(attr_pool()), attrs0) << "attributes left after the reset";
        // The reset has to clear the global pointer as well as the records, because a later
        // discovery or registration decides by it whether to create a new registry.
        EXPECT_EQ(NmuI_Pr_Process_Registry, nullptr);
        EXPECT_EQ(simk::mem_heap_blocks_in_use(), blocks0) << "names, texts or lists left after the reset";
    }
    PrgT_List out{};
    int records0 = 0, attrs0 = 0, blocks0 = 0;
};

// ---------------------------------------------------------------------------
// Registration and node order

TEST_F(NmuPr, RegistrationSetsTheStandardAttributesInOrder) {
    NmuPrT_Process_Record *rec = nmu_pr_process_register(11, 12, pro(7), "ip_rte_v4");
    // The closing null is cast to a pointer because a bare NULL may be an integer, and a variadic
    // call would then pass an argument of the wrong type and perhaps width.
    nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "ip", (const char *)NULL);
    // Handle and record are the same pointer in both directions, which is why the discovery
    // results in these tests can be cast straight to records.
    EXPECT_EQ(nmu_pr_process_handle_generate(rec), rec);
    EXPECT_EQ(nmu_pr_process_record_get(rec), rec);

    struct Want {
        const char *name;
        int type;
    };
    // The first four entries come from the registration itself, and a later set of a new name is
    // appended behind them.
    const std::vector<Want> want = {{"node objid", NmuPrC_Objid},
                                    {"module objid", NmuPrC_Objid},
                                    {"process handle", NmuPrC_Prohandle},
                                    {"process name", NmuPrC_String},
                                    {"protocol", NmuPrC_String}};
    ASSERT_EQ(prim_prg_list_size(&rec->attr_list), (int)want.size());
    // Access is by position, so this catches a changed order as well as a missing attribute.
    for (size_t i = 0; i < want.size(); i++) {
        auto *a = static_cast<NmuPrT_Attr *>(prim_prg_list_access(&rec->attr_list, (int)i));
        EXPECT_STREQ(a->name, want[i].name) << "position " << i;
        EXPECT_EQ(a->type, want[i].type) << want[i].name;
    }
    Objid node = 0, module = 0;
    Prohandle ph{};
    EXPECT_EQ(nmu_pr_attr_get(rec, "node objid", NmuPrC_Objid, &node), -1);
    EXPECT_EQ(nmu_pr_attr_get(rec, "module objid", NmuPrC_Objid, &module), -1);
    EXPECT_EQ(nmu_pr_attr_get(rec, "process handle", NmuPrC_Prohandle, &ph), -1);
    EXPECT_EQ(node, 11);
    EXPECT_EQ(module, 12);
    EXPECT_EQ(ph.pro_id, 7);
    EXPECT_EQ(name_of(rec), "ip_rte_v4");
}

TEST_F(NmuPr, RegistryStaysInSignedNodeOrder) {
    // Node ids chosen so that an unsigned comparison or a comparison of the
    // wrong attribute would order them differently.
    const std::vector<Objid> nodes = {5, 3, (Objid)0x80000002, 5, 0x7fffffff, -7, 0, 3};
    // Module ids fall from 1000 as i rises, so sorting by module would give a wrong order that the
    // name check reveals. The name p<i> records when each process was registered.
    for (size_t i = 0; i < nodes.size(); i++)
        nmu_pr_process_register(nodes[i], 1000 - (Objid)i, pro((int)i + 1), ("p" + std::to_string(i)).c_str());
    ASSERT_EQ(prim_prg_list_size(NmuI_Pr_Process_Registry), (int)nodes.size());
    EXPECT_EQ(nmu_pr_registry_sane(), 1);
    std::vector<Objid> seen;
    Names order;
    for (int i = 0; i < prim_prg_list_size(NmuI_Pr_Process_Registry); i++) {
        auto *rec = static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(NmuI_Pr_Process_Registry, i));
        Objid n = 0;
        nmu_pr_attr_get(rec, "node objid", NmuPrC_Objid, &n);
        seen.push_back(n);
        order.push_back(name_of(rec));
    }
    // Read as signed, 0x80000002 is -2147483646 and comes first; unsigned, it and -7 would follow
    // 0x7fffffff. Nodes 3 and 5 occur twice: node 3 was registered as p1 then p7, node 5 as p0
    // then p3, and both pairs must keep that order.
    EXPECT_EQ(seen, (std::vector<Objid>{(Objid)0x80000002, -7, 0, 3, 3, 5, 5, 0x7fffffff}));
    // Records of one node keep their order of registration.
    EXPECT_EQ(order, (Names{"p2", "p5", "p6", "p1", "p7", "p0", "p3", "p4"}));
}

// ---------------------------------------------------------------------------
// Discovery by node (no topology needed: node ids are plain keys)

TEST_F(NmuPr, DiscoveryByNodeFindsTheWholeRunOfThatNode) {
    // Many records of node 50 around records of other nodes, so that the
    // binary search lands inside the run and must widen both ways.
    int k = 0;
    // Sorted, the twelve records are 10, 20, 30, 40, six times 50, 90 and 95, so node 50 fills
    // positions 4 to 9 and the middle of the registry lies within it. The name holds the node and
    // the registration number, as in "50/6".
    for (Objid node : {10, 50, 20, 50, 90, 50, 50, 30, 50, 95, 50, 40}) {
        nmu_pr_process_register(node, 100 + k, pro(k + 1), (std::to_string(node) + "/" + std::to_string(k)).c_str());
        k++;
    }

    struct Case {
        Objid node;
        Names want;
    };
    const std::vector<Case> cases = {
        {50, {"50/1", "50/3", "50/5", "50/6", "50/8", "50/10"}},
        {10, {"10/0"}},
        {95, {"95/9"}},  // the last record of the registry
        {45, {}},        // between two nodes
        {5, {}},         // before the first
        {99, {}},        // after the last
    };
    for (const auto &c : cases) {
        // An invalid object id as first argument means that no neighbour module restricts the
        // search. The same result list serves all the cases, so each call also has to drop the
        // matches of the one before.
        int rc =
            nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "node objid", NmuPrC_Objid, c.node, (const char *)NULL);
        EXPECT_EQ(rc, c.want.empty() ? 0 : -1) << "node " << c.node;
        EXPECT_EQ(names(&out), c.want) << "node " << c.node;
    }

    // The other triples still have to match within the node.
    EXPECT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "node objid", NmuPrC_Objid, 50, "process name",
                                      NmuPrC_String, "50/6", (const char *)NULL),
              -1);
    EXPECT_EQ(names(&out), (Names{"50/6"}));
    // A record named "10/0" does exist, but under node 10. The query must return nothing, since
    // both triples have to hold for the same record.
    EXPECT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "node objid", NmuPrC_Objid, 50, "process name",
                                      NmuPrC_String, "10/0", (const char *)NULL),
              0);
    EXPECT_EQ(prim_prg_list_size(&out), 0);
}

TEST_F(NmuPr, DiscoveryBeforeAnyRegistrationCreatesTheEmptyRegistry) {
    // The element is the address of a local variable, so an attempt to free it while emptying the
    // list would be an invalid free.
    int dummy = 0;
    prim_prg_list_insert(&out, &dummy, PRGC_LISTPOS_TAIL);  // emptied first, not freed
    ASSERT_EQ(NmuI_Pr_Process_Registry, nullptr);
    EXPECT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "node objid", NmuPrC_Objid, 1, (const char *)NULL), 0);
    ASSERT_NE(NmuI_Pr_Process_Registry, nullptr);
    EXPECT_EQ(prim_prg_list_size(NmuI_Pr_Process_Registry), 0);
    EXPECT_EQ(prim_prg_list_size(&out), 0);
}

TEST_F(NmuPr, DiscoveryWithoutKeyScansEveryNode) {
    // Nodes are registered as 3, 1, 2 while the expected results read n1 before n3: a full scan
    // also reports in registry order and not in order of registration.
    for (Objid node : {3, 1, 2}) {
        std::string name = "n" + std::to_string(node);
        NmuPrT_Process_Record *r = nmu_pr_process_register(node, node * 10, pro(node), name.c_str());
        nmu_pr_attr_set(r, "protocol", NmuPrC_String, node == 2 ? "udp" : "tcp", (const char *)NULL);
    }
    EXPECT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "protocol", NmuPrC_String, "tcp", (const char *)NULL),
              -1);
    EXPECT_EQ(names(&out), (Names{"n1", "n3"}));
    // No triples at all: every record.
    EXPECT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, (const char *)NULL), -1);
    EXPECT_EQ(names(&out), (Names{"n1", "n2", "n3"}));
}

// ---------------------------------------------------------------------------
// Typed attributes

TEST_F(NmuPr, SameNameWithAnotherTypeIsAnotherAttribute) {
    NmuPrT_Process_Record *rec = nmu_pr_process_register(1, 2, pro(3), "m");
    int marker = 0;
    // One call can set several attributes. The three values have different C types, so each must
    // be read from the argument list by its own type code before the next name can be found.
    nmu_pr_attr_set(rec, "port", NmuPrC_Objid, 7, "port", NmuPrC_Double, 7.5, "port", NmuPrC_String, "seven",
                    (const char *)NULL);
    nmu_pr_attr_set(rec, "port", NmuPrC_Pointer, &marker, (const char *)NULL);
    nmu_pr_attr_set(rec, "port", NmuPrC_Objid, 8, (const char *)NULL);  // overwrites only the object id

    Objid o = 0;
    double d = 0;
    void *p = nullptr;
    char buf[16] = "";
    NmuT_Text_Buf tb = NMU_TEXT_BUF(buf);
    EXPECT_EQ(nmu_pr_attr_get(rec, "port", NmuPrC_Objid, &o), -1);
    EXPECT_EQ(nmu_pr_attr_get(rec, "port", NmuPrC_Double, &d), -1);
    EXPECT_EQ(nmu_pr_attr_get(rec, "port", NmuPrC_String, &tb), -1);
    EXPECT_EQ(nmu_pr_attr_get(rec, "port", NmuPrC_Pointer, &p), -1);
    EXPECT_EQ(o, 8);
    EXPECT_EQ(d, 7.5);
    EXPECT_STREQ(buf, "seven");
    EXPECT_EQ(p, &marker);
    // Four standard attributes from the registration plus one "port" for each of the four types
    // used. The second object id replaced the first and added no entry.
    EXPECT_EQ(prim_prg_list_size(&rec->attr_list), 4 + 4);

    // Absent by type or by name: 0 and the output untouched.
    PrgT_List *l = reinterpret_cast<PrgT_List *>(0x1);
    // Recognizable values are placed in the outputs beforehand, so any write by a failed read
    // would show. The list pointer of 0x1 is compared and never followed.
    Prohandle ph{42, 42};
    EXPECT_EQ(nmu_pr_attr_get(rec, "port", NmuPrC_List, &l), 0);
    EXPECT_EQ(nmu_pr_attr_get(rec, "port", NmuPrC_Prohandle, &ph), 0);
    EXPECT_EQ(nmu_pr_attr_get(rec, "Port", NmuPrC_Objid, &o), 0);
    EXPECT_EQ(l, reinterpret_cast<PrgT_List *>(0x1));
    EXPECT_EQ(ph.pro_id, 42);
    EXPECT_EQ(o, 8);

    // Discovery compares the attribute of the query's type only.
    EXPECT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "port", NmuPrC_Double, 7.5, (const char *)NULL), -1);
    // A record with a double "port" exists, but 8.0 is the value of its object id. Finding it
    // would mean that the search matched the name and ignored the type.
    EXPECT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "port", NmuPrC_Double, 8.0, (const char *)NULL), 0);
    EXPECT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "port", NmuPrC_Objid, 8, (const char *)NULL), -1);
    EXPECT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "port", NmuPrC_Objid, 7, (const char *)NULL), 0);
    EXPECT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "port", NmuPrC_Pointer, &marker, (const char *)NULL),
              -1);
    // Pointers match by address: &o is a valid pointer, but not the one that was stored.
    EXPECT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "port", NmuPrC_Pointer, &o, (const char *)NULL), 0);
}

TEST_F(NmuPr, StringReplaceAndCallerBuffers) {
    NmuPrT_Process_Record *rec = nmu_pr_process_register(1, 2, pro(3), "m");
    nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "tcp", (const char *)NULL);
    // Measured after the first set, when the attribute and one copy of its text exist. Replacing
    // the text, and then setting an identical one, must come back to the same number of blocks.
    const int heap_after_first = simk::mem_heap_blocks_in_use();
    nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "udp", (const char *)NULL);
    nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "udp", (const char *)NULL);
    EXPECT_EQ(simk::mem_heap_blocks_in_use(), heap_after_first) << "a replaced text copy must be freed";

    EXPECT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "protocol", NmuPrC_String, "tcp", (const char *)NULL),
              0);
    EXPECT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "protocol", NmuPrC_String, "udp", (const char *)NULL),
              -1);

    // The caller's text is copied: changing it afterwards changes nothing.
    char given[8] = "ospf";
    nmu_pr_attr_set(rec, "routing", NmuPrC_String, given, (const char *)NULL);
    // Overwriting the caller's array would change the stored value if the registry had kept the
    // pointer and not a copy.
    std::strcpy(given, "rip");
    EXPECT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "routing", NmuPrC_String, "ospf", (const char *)NULL),
              -1);

    struct Case {
        size_t size;
        int rc;
        const char *text;  // the buffer afterwards
    };
    // "udp" takes four bytes with its terminator, so size 4 is the smallest that succeeds. Size 3
    // must be refused as a whole and not cut to "ud".
    const std::vector<Case> cases = {
        {16, -1, "udp"},
        {4, -1, "udp"},  // exactly room for the terminator
        {3, 0, "XX"},    // does not fit: absent, untouched
        {0, 0, "XX"},
    };
    for (const auto &c : cases) {
        char buf[16] = "XX";
        // The real array is larger than the size passed on, so a write past the stated size would
        // land in buf and show up in the text comparison.
        NmuT_Text_Buf tb{buf, c.size};
        EXPECT_EQ(nmu_pr_attr_get(rec, "protocol", NmuPrC_String, &tb), c.rc) << "size " << c.size;
        EXPECT_STREQ(buf, c.text) << "size " << c.size;
    }
}

// A list of new texts for a list attribute (freed with its texts).
PrgT_List *texts(const std::vector<std::string> &items) {
    // The caller owns the list and its texts. Each copy is one byte longer than the string, to
    // take in the terminator.
    PrgT_List *l = prim_prg_list_create();
    for (const auto &s : items)
        prim_prg_list_insert(l, prim_prg_mem_copy_create(s.c_str(), s.size() + 1), PRGC_LISTPOS_TAIL);
    return l;
}

void texts_free(PrgT_List *l) {
    // The elements are freed first, while the list can still reach them, and then the list itself.
    // This pair is for lists whose texts the test owns; a list read from an attribute gets the
    // destroy call alone.
    prim_prg_list_free(l);
    prim_prg_list_destroy(l);
}

TEST_F(NmuPr, ListAttributesCompareElementWise) {
    // Both records share node 1 and differ in "services" alone, so the list comparison decides
    // which of them a query returns.
    NmuPrT_Process_Record *abc = nmu_pr_process_register(1, 2, pro(3), "abc");
    NmuPrT_Process_Record *none = nmu_pr_process_register(1, 4, pro(5), "empty");
    PrgT_List *given = texts({"a", "b", "c"});
    PrgT_List *empty = prim_prg_list_create();
    nmu_pr_attr_set(abc, "services", NmuPrC_List, given, (const char *)NULL);
    nmu_pr_attr_set(none, "services", NmuPrC_List, empty, (const char *)NULL);
    // The given list is freed before any query runs, so an attribute that had merely kept the
    // caller's pointers would be caught reading freed memory.
    texts_free(given);  // the attribute keeps its own texts
    prim_prg_list_destroy(empty);

    struct Case {
        Names query;
        Names want;
    };
    const std::vector<Case> cases = {
        {{"a", "b", "c"}, {"abc"}},
        {{"a", "b"}, {}},            // shorter
        {{"a", "b", "c", "d"}, {}},  // longer
        {{"a", "x", "c"}, {}},       // one position differs
        {{"c", "b", "a"}, {}},       // same texts, another order
        {{}, {"empty"}},             // two empty lists are equal
    };
    for (const auto &c : cases) {
        // Each query list is built from new texts, so a match has to come from comparing contents
        // and not addresses.
        PrgT_List *q = texts(c.query);
        nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "services", NmuPrC_List, q, (const char *)NULL);
        EXPECT_EQ(names(&out), c.want) << "query of " << c.query.size() << " texts";
        texts_free(q);
    }

    // Two reads give two lists with the same texts; the stored list stays.
    PrgT_List *r1 = nullptr, *r2 = nullptr;
    ASSERT_EQ(nmu_pr_attr_get(abc, "services", NmuPrC_List, &r1), -1);
    // Taking an element off the first result must leave the stored list whole: the second read
    // still has three texts and starts with "a".
    prim_prg_list_remove(r1, PRGC_LISTPOS_HEAD);  // the caller's list is its own
    prim_prg_list_destroy(r1);
    ASSERT_EQ(nmu_pr_attr_get(abc, "services", NmuPrC_List, &r2), -1);
    ASSERT_EQ(prim_prg_list_size(r2), 3);
    EXPECT_STREQ(static_cast<const char *>(prim_prg_list_access(r2, 0)), "a");
    EXPECT_STREQ(static_cast<const char *>(prim_prg_list_access(r2, 2)), "c");

    // Setting the attribute from the list just read (which shares its texts)
    // keeps the texts valid.
    nmu_pr_attr_set(abc, "services", NmuPrC_List, r2, (const char *)NULL);
    // Only the list goes here. Its texts are shared with the attribute just set, so freeing them
    // would break the discovery that follows.
    prim_prg_list_destroy(r2);
    PrgT_List *q = texts({"a", "b", "c"});
    EXPECT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "services", NmuPrC_List, q, (const char *)NULL), -1);
    EXPECT_EQ(names(&out), (Names{"abc"}));
    texts_free(q);
}

// A list read from a record keeps its texts when the attribute is set again
// later, and setting it over and over with the same texts does not grow
// memory: the texts go when the registry is reset.
TEST_F(NmuPr, ListTextsReadStayValidWhenTheAttributeIsSetAgain) {
    NmuPrT_Process_Record *rec = nmu_pr_process_register(1, 2, pro(3), "svc");
    PrgT_List *given = texts({"a", "b"});
    nmu_pr_attr_set(rec, "services", NmuPrC_List, given, (const char *)NULL);
    texts_free(given);
    PrgT_List *kept = nullptr;
    ASSERT_EQ(nmu_pr_attr_get(rec, "services", NmuPrC_List, &kept), -1);

    // The attribute changes from {"a", "b"} to {"c"} while the earlier result is still held. That
    // result must keep both old texts, so replacing a list may not free the texts it drops.
    given = texts({"c"});
    nmu_pr_attr_set(rec, "services", NmuPrC_List, given, (const char *)NULL);
    texts_free(given);
    ASSERT_EQ(prim_prg_list_size(kept), 2);
    EXPECT_STREQ(static_cast<const char *>(prim_prg_list_access(kept, 0)), "a");
    EXPECT_STREQ(static_cast<const char *>(prim_prg_list_access(kept, 1)), "b");
    PrgT_List *now = nullptr;
    ASSERT_EQ(nmu_pr_attr_get(rec, "services", NmuPrC_List, &now), -1);
    ASSERT_EQ(prim_prg_list_size(now), 1);
    EXPECT_STREQ(static_cast<const char *>(prim_prg_list_access(now, 0)), "c");
    // Both results are destroyed without freeing their texts, which stay with the registry until
    // it is reset.
    prim_prg_list_destroy(now);
    prim_prg_list_destroy(kept);

    int blocks = 0;
    for (int round = 0; round < 51; round++) {
        // Even rounds set {"c", "b"} and odd rounds {"a", "b"}, so the value changes each time
        // while the set of distinct texts stays the same.
        given = texts({round % 2 ? "a" : "c", "b"});
        nmu_pr_attr_set(rec, "services", NmuPrC_List, given, (const char *)NULL);
        texts_free(given);
        ASSERT_EQ(nmu_pr_attr_get(rec, "services", NmuPrC_List, &now), -1);
        prim_prg_list_destroy(now);
        // Sampled at round 1, once both variants have been stored. The 49 further rounds must end
        // at the same count, whereas a registry that kept a new copy per set would have grown.
        if (round == 1) blocks = simk::mem_heap_blocks_in_use();
    }
    EXPECT_EQ(simk::mem_heap_blocks_in_use(), blocks) << "repeated sets of known texts keep memory flat";
}

// A handle is a structure, and a query may carry a copy whose reserved field differs. Comparing
// all its bytes would miss the record, so the process id alone has to decide.
TEST_F(NmuPr, ProcessHandlesMatchByProcessId) {
    nmu_pr_process_register(1, 2, pro(5, 0), "five");
    nmu_pr_process_register(1, 3, pro(6, 0), "six");
    struct Case {
        Prohandle query;
        Names want;
    };
    const std::vector<Case> cases = {
        {pro(5, 0), {"five"}},
        {pro(5, 0x1234), {"five"}},  // a copy whose other bytes differ
        {pro(6, -1), {"six"}},
        {pro(7, 0), {}},
    };
    for (const auto &c : cases) {
        // The query passes the address of a handle, unlike object ids and doubles, which are
        // passed by value.
        Prohandle q = c.query;
        nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, "process handle", NmuPrC_Prohandle, &q, (const char *)NULL);
        EXPECT_EQ(names(&out), c.want) << "pro id " << q.pro_id << " reserved " << q.reserved;
    }
}

TEST_F(NmuPr, PrintListsEveryRecord) {
    // Registered with node 2 before node 1, so the printed list must show b at position 0 and a at
    // position 1.
    NmuPrT_Process_Record *a = nmu_pr_process_register(2, 1, pro(1), "a");
    NmuPrT_Process_Record *b = nmu_pr_process_register(1, 1, pro(2), "b");
    testing::internal::CaptureStdout();
    nmu_pr_print_registry();
    std::string got = testing::internal::GetCapturedStdout();
    // The expected text casts each record address to unsigned for %x, so on a 64-bit platform the
    // low 32 bits are compared.
    char want[128];
    std::snprintf(want, sizeof want, "num processes registered = 2\n....0)....(%x)\n....1)....(%x)\n",
                  (unsigned)(uintptr_t)b, (unsigned)(uintptr_t)a);
    EXPECT_EQ(got, want);
}

// ---------------------------------------------------------------------------
// Discovery by module and among neighbours (needs the object database)

// Two nodes of one model: "ip" has a stream to "tcp" and one from "udp";
// "app" talks only to "tcp", "mac" has no stream at all.
const char *kTwoNodes = R"({"name":"reg","attributes":{"duration":1.0},
  "node_models":{"host":{
    "modules":[{"name":"ip","process model":"tm_hook"},{"name":"tcp","process model":"tm_hook"},
               {"name":"udp","process model":"tm_hook"},{"name":"app","process model":"tm_hook"},
               {"name":"mac","process model":"tm_hook"}],
    "streams":[{"src":"ip","src stream":0,"dest":"tcp","dest stream":0},
               {"src":"udp","src stream":0,"dest":"ip","dest stream":0},
               {"src":"app","src stream":0,"dest":"tcp","dest stream":1}]}},
  "nodes":[{"name":"n1","model":"host"},{"name":"n2","model":"host"}]})";

// Adds real nodes and modules to the plain fixture. Every module is registered with its own name
// as "protocol" and with a process name such as "n1.tcp", so an expected result can be read as
// node and module.
class NmuPrTopo : public NmuPr {
  protected:
    void SetUp() override {
        // The base part runs first: it resets the library and takes the counts before this class
        // registers anything.
        NmuPr::SetUp();
        std::string error;
        ASSERT_TRUE(simk::scenario_load_text(kTwoNodes, "test.json", {}, error)) << error;
        n1 = prim_id_from_name(PRIMC_OBJID_TOP, PRIMC_OBJTYPE_ANY, "n1");
        n2 = prim_id_from_name(PRIMC_OBJID_TOP, PRIMC_OBJTYPE_ANY, "n2");
        ASSERT_NE(n1, PRIMC_OBJID_INVALID);
        ASSERT_NE(n2, PRIMC_OBJID_INVALID);
        // Registered node by node, interleaved, so that registry order and
        // scenario order differ.
        int id = 1;
        // Process ids run from 1 for n2.tcp and 2 for n1.tcp up to 10 for n1.mac. Within a node
        // the registry order is therefore tcp, ip, app, udp, mac, and the expected lists below
        // follow it.
        for (const char *m : {"tcp", "ip", "app", "udp", "mac"})
            for (Objid node : {n2, n1}) reg(node, m, id++);
    }
    Objid module(Objid node, const char *name) { return prim_id_from_name(node, PRIMC_OBJTYPE_ANY, name); }
    NmuPrT_Process_Record *reg(Objid node, const char *m, int id) {
        Objid mod = module(node, m);
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns a record.
        EXPECT_NE(mod, PRIMC_OBJID_INVALID) << m;
        std::string name = std::string(node == n1 ? "n1." : "n2.") + m;
        NmuPrT_Process_Record *r = nmu_pr_process_register(node, mod, pro(id), name.c_str());
        nmu_pr_attr_set(r, "protocol", NmuPrC_String, m, (const char *)NULL);
        return r;
    }
    Objid n1 = PRIMC_OBJID_INVALID, n2 = PRIMC_OBJID_INVALID;
};

// A neighbour query takes the module's object id as first argument and follows streams in both
// directions. Results stay within that module's node, although the other node has modules of the
// same names and the same streams.
TEST_F(NmuPrTopo, NeighboursAreModulesConnectedEitherWay) {
    EXPECT_EQ(nmu_pr_process_discover(module(n1, "ip"), &out, (const char *)NULL), -1);
    EXPECT_EQ(names(&out), (Names{"n1.tcp", "n1.udp"}));  // ip->tcp and udp->ip; not app, mac or ip itself
    EXPECT_EQ(nmu_pr_process_discover(module(n2, "tcp"), &out, (const char *)NULL), -1);
    EXPECT_EQ(names(&out), (Names{"n2.ip", "n2.app"}));
    EXPECT_EQ(nmu_pr_process_discover(module(n2, "ip"), &out, "protocol", NmuPrC_String, "udp", (const char *)NULL),
              -1);
    EXPECT_EQ(names(&out), (Names{"n2.udp"}));
    // A module without streams gives 0 and an empty list, not the other modules of its node.
    EXPECT_EQ(nmu_pr_process_discover(module(n1, "mac"), &out, (const char *)NULL), 0);
    EXPECT_EQ(prim_prg_list_size(&out), 0);
    // The neighbour decides the node: a "node objid" of another node can only
    // reject.
    EXPECT_EQ(nmu_pr_process_discover(module(n1, "ip"), &out, "node objid", NmuPrC_Objid, n2, (const char *)NULL), 0);
}

TEST_F(NmuPrTopo, ModuleKeySearchesTheModulesNode) {
    // A registrant whose "module objid" lies in another node than its
    // "node objid": it shows which triple chose the node searched.
    NmuPrT_Process_Record *odd = nmu_pr_process_register(n1, module(n2, "tcp"), pro(99), "odd");
    // The same protocol as the real tcp records is set, so the object ids are what tells this
    // record apart.
    nmu_pr_attr_set(odd, "protocol", NmuPrC_String, "tcp", (const char *)NULL);

    struct Case {
        const char *what;
        Objid first_objid;  // value of the first triple
        const char *first;
        Objid second_objid;
        const char *second;
        Names want;
    };
    // The first triple picks the node to search and the second can only filter. Module n2.tcp
    // first searches n2 and misses "odd", which is filed under n1; a following node n1 then
    // rejects n2.tcp and leaves nothing. With node n1 first, the same two conditions do find
    // "odd".
    const Objid n2tcp = module(n2, "tcp");
    const std::vector<Case> cases = {
        {"module alone", n2tcp, "module objid", 0, nullptr, {"n2.tcp"}},
        {"module chooses n2, node n1 rejects", n2tcp, "module objid", n1, "node objid", {}},
        {"node n1 chooses, module must match", n1, "node objid", n2tcp, "module objid", {"odd"}},
        {"node n2 chooses, module matches", n2, "node objid", n2tcp, "module objid", {"n2.tcp"}},
    };
    for (const auto &c : cases) {
        // A null second name marks a query of one triple, for which the terminator follows the
        // first value directly.
        if (c.second)
            nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, c.first, NmuPrC_Objid, c.first_objid, c.second,
                                    NmuPrC_Objid, c.second_objid, (const char *)NULL);
        else
            nmu_pr_process_discover(PRIMC_OBJID_INVALID, &out, c.first, NmuPrC_Objid, c.first_objid,
                                    (const char *)NULL);
        EXPECT_EQ(names(&out), c.want) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Inside a simulation: the trace of a sequential search, and two runs

struct TraceCase {
    std::vector<std::string> labels;
    // Number of trace lines that mention a sequential search, expected over the whole run.
    int sequential_lines;
};

void PrintTo(const TraceCase &c, std::ostream *os) { *os << c.labels.size() << " labels"; }

class NmuPrTrace : public kt::KernelTest, public ::testing::WithParamInterface<TraceCase> {};

// Makes four discoveries in one hook call: by node, by neighbour, by protocol and by process
// handle. Their answers must be the same whichever labels are traced; only the number of trace
// lines may differ.
TEST_P(NmuPrTrace, SequentialSearchIsTracedOnlyWithoutKey) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        kt::std_library_reset();
        // The module's own parent is used as the node, so the registration fits the loaded
        // scenario and the neighbour query on module "b" can find this record through the stream
        // from "a".
        Objid node = prim_topo_parent(prim_id_self());
        NmuPrT_Process_Record *r = nmu_pr_process_register(node, prim_id_self(), prim_pro_self(), "tm_hook");
        nmu_pr_attr_set(r, "protocol", NmuPrC_String, "ip", (const char *)NULL);
        PrgT_List found{};
        prim_prg_list_init(&found);
        kt::note("keyed " + std::to_string(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &found, "node objid",
                                                                   NmuPrC_Objid, node, (const char *)NULL)));
        kt::note("neighbour " + std::to_string(nmu_pr_process_discover(kt::mod("b"), &found, (const char *)NULL)));
        kt::note("mark");
        kt::note("scan " + std::to_string(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &found, "protocol",
                                                                  NmuPrC_String, "ip", (const char *)NULL)));
        Prohandle self = prim_pro_self();
        // A process handle matches a single record here, but it does not tell which node to
        // search, so this query scans as well and accounts for the second trace line.
        kt::note("by handle " + std::to_string(nmu_pr_process_discover(PRIMC_OBJID_INVALID, &found, "process handle",
                                                                       NmuPrC_Prohandle, &self, (const char *)NULL)));
        // The list is local to the hook and holds handles of records that the reset is about to
        // release, so it is emptied first.
        prim_prg_list_init(&found);
        kt::std_library_reset();
    };
    std::vector<std::string> lines;
    auto o = kt::options_for(kt::Scenario().module("a").module("b").stream("a", 0, "b", 0).text());
    o.trace_labels = GetParam().labels;
    // The sink stores lines in a vector of the test by reference, which works because the run has
    // ended before they are counted.
    o.odb_sink = [&](const std::string &l) { lines.push_back(l); };
    auto r = simk::run(o);
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    // Checked for every label set. All five notes must be there, so a count of 0 cannot come from
    // a hook that stopped early.
    EXPECT_EQ(kt::joined(tm_journal()), "keyed -1\nneighbour -1\nmark\nscan -1\nby handle -1\n");
    int n = 0;
    for (const auto &l : lines)
        if (l.find("Sequential search") != std::string::npos) n++;
    EXPECT_EQ(n, GetParam().sequential_lines) << kt::joined(lines);
}

INSTANTIATE_TEST_SUITE_P(Labels, NmuPrTrace,
                         ::testing::Values(TraceCase{{"nmu_pr_warn"}, 2},  // the two queries without a key
                                           TraceCase{{"other_label"}, 0}, TraceCase{{}, 0}),
                         [](const ::testing::TestParamInfo<TraceCase> &i) {
                             // The labels serve as test names. The empty set needs a name of its
                             // own, since reading element 0 of an empty vector is undefined.
                             return i.param.labels.empty() ? std::string("untraced") : i.param.labels[0];
                         });

class NmuPrRun : public kt::KernelTest {};

TEST_F(NmuPrRun, TwoRunsGiveTheSameAnswers) {
    // Every module registers at begin-simulation; "a" asks at time 1 who is
    // connected to it and who runs "tm_hook" in the node.
    for (const char *m : {"a", "b", "c"}) {
        // The name is captured by value. It points to a string literal, so it stays valid after
        // the loop has ended, when the simulation calls the hook.
        tm_hooks()[m] = [m](TmHookCtx &c) {
            if (c.invocation == 0) {
                // One module resets on behalf of all, and it has to be the first to register: a
                // reset made later would discard the records of the others and the count of 3
                // would fail.
                if (std::string(m) == "a") kt::std_library_reset();  // as the kernel does for the model library
                NmuPrT_Process_Record *r = nmu_pr_process_register(prim_topo_parent(prim_id_self()), prim_id_self(),
                                                                   prim_pro_self(), "tm_hook");
                nmu_pr_attr_set(r, "protocol", NmuPrC_String, m, (const char *)NULL);
                // The questions wait for time 1, when all three modules have registered at time 0.
                // Modules "b" and "c" schedule nothing and are there to be found.
                if (std::string(m) == "a") prim_intrpt_schedule_self(1.0, 0);
                return;
            }
            PrgT_List found{};
            prim_prg_list_init(&found);
            std::string line = "neighbours:";
            // Streams run from a to b and from c to a, so both directions are needed to list b and
            // c. The protocol set at registration is the module name and labels each hit in the
            // line.
            nmu_pr_process_discover(prim_id_self(), &found, (const char *)NULL);
            for (int i = 0; i < prim_prg_list_size(&found); i++) {
                char proto[16] = "";
                NmuT_Text_Buf tb = NMU_TEXT_BUF(proto);
                Prohandle ph{};
                auto *rec = static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(&found, i));
                nmu_pr_attr_get(rec, "protocol", NmuPrC_String, &tb);
                nmu_pr_attr_get(rec, "process handle", NmuPrC_Prohandle, &ph);
                line += std::string(" ") + proto + "#" + std::to_string(prim_pro_id(ph));
            }
            // Reuses the list without clearing it, since a discovery empties it first. The size is
            // then the number of records in the node: 3.
            nmu_pr_process_discover(PRIMC_OBJID_INVALID, &found, "node objid", NmuPrC_Objid,
                                    prim_topo_parent(prim_id_self()), "process name", NmuPrC_String, "tm_hook",
                                    (const char *)NULL);
            line += " in node: " + std::to_string(prim_prg_list_size(&found));
            prim_prg_list_init(&found);
            kt::note(line);
        };
    }
    auto scenario = kt::Scenario().module("a").module("b").module("c").stream("a", 0, "b", 0).stream("c", 0, "a", 0);
    auto r1 = kt::run(scenario);
    ASSERT_EQ(r1.status, 0) << kt::joined(r1.fatal_lines);
    std::string first = kt::joined(tm_journal());
    // The journal is emptied between the runs, otherwise the second text would contain the first
    // run's line too and could not be equal.
    tm_journal().clear();
    auto r2 = kt::run(scenario);
    ASSERT_EQ(r2.status, 0) << kt::joined(r2.fatal_lines);
    // The lines contain process ids, so equality also means that the second run numbered its
    // processes as the first did and saw no records left over from it.
    EXPECT_EQ(kt::joined(tm_journal()), first);
    // Two empty journals would be equal as well, so the content of the first is checked
    // separately.
    EXPECT_NE(first.find("neighbours: b#"), std::string::npos) << first;
    EXPECT_NE(first.find(" in node: 3"), std::string::npos) << first;
    // This class has no cleanup of its own for the registry, so the records of the second run are
    // released here before another test starts.
    kt::std_library_reset();
}

TEST_F(NmuPrRun, UnknownTypeCodeEndsTheSimulation) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        kt::std_library_reset();
        NmuPrT_Process_Record *r = nmu_pr_process_register(1, 2, prim_pro_self(), "m");
        // Code 9 is none of the known attribute types, so the registry cannot tell how to read the
        // value and must end the simulation rather than go on to the next argument.
        nmu_pr_attr_set(r, "bad", 9, 0, (const char *)NULL);
    };
    auto r = kt::run(kt::Scenario().module("a"));
    EXPECT_EQ(r.status, 1);
    // Stops the test when no message was recorded, because the next line reads element 0.
    ASSERT_FALSE(r.fatal_lines.empty());
    EXPECT_EQ(r.fatal_lines[0], "Error in NMU process registry:");
    // The process had been registered before the fatal call, so its record outlives the run until
    // this reset.
    kt::std_library_reset();
}

}  // namespace
