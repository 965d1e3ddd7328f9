/*
 * gna_config_read.h: reading the attributes of the application framework's
 * configuration objects (gna_config_read.cpp), shared by the parsers of
 * application_config and profile_config.
 *
 * Every read names its site: the row (or module) that holds the attribute,
 * the compound it is a row of, and what the row describes (an application,
 * a profile; NULL outside one). A read that cannot be made ends the run
 * with one line naming the site and the attribute, instead of leaving a
 * zero in a published record:
 *
 *   Application 'Web': attribute "HTTP Specification" of "Http" cannot be read.
 *   Profile 'Office': attribute "Repeatability" of "Profile Specification" cannot be read.
 *   Attribute "Coding Rate" of "Voice Encoder Schemes" of "net.apps" cannot be read.
 *
 * Existence is asked before every read, so the line is the parser's own and
 * no read fails on purpose. Texts are read through a buffer of
 * PRIMC_TEXT_SIZE bytes; a text that fills it may have been cut and is
 * refused rather than kept:
 *
 *   Attribute "Profile Name" of "net.profiles" is longer than 1022 characters.
 *
 * These lines are the framework's own texts. Nothing here allocates.
 */
#ifndef GNA_CONFIG_READ_H
#define GNA_CONFIG_READ_H

#include <sim_kernel.h>

#include <string>

/* Longest text a read keeps: one less than fills the buffer. */
#define GnaC_Config_Text_Max (PRIMC_TEXT_SIZE - 2)

/* What a site's owner is, in the lines that name it. */
#define GnaC_Config_Owner_Application "Application"
#define GnaC_Config_Owner_Profile "Profile"

/* Where an attribute is read. */
struct GnaT_Config_Read_Site {
    Objid holder;           /* the row (or module) that holds the attribute */
    const char *compound;   /* the compound holder is a row of (a module: the attribute) */
    const char *owner;      /* the name of the application or profile described; NULL outside one */
    const char *owner_kind; /* GnaC_Config_Owner_*; read only with an owner */
};

typedef char GnaT_Config_Text[PRIMC_TEXT_SIZE];

/* The hierarchical name of the node that holds obj. */
std::string gna_cfg_node_name(Objid obj);

/* Ends the run with line as its only line. */
[[noreturn]] void gna_cfg_end(const std::string &line);

/* Ends the run: attr of the site cannot be read. */
[[noreturn]] void gna_cfg_unreadable_end(const GnaT_Config_Read_Site &site, const char *attr);

/* A number attribute of the site's holder; ends the run when there is none
 * of that kind. */
template <class T>
T gna_cfg_number_read(const GnaT_Config_Read_Site &site, const char *attr) {
    T value{};
    if (!prim_ima_obj_attr_exists(site.holder, attr) || !prim_ima_obj_attr_get(site.holder, attr, &value))
        gna_cfg_unreadable_end(site, attr);
    return value;
}

/* A text attribute of the site's holder into text; one that cannot be read
 * or fills the buffer ends the run. */
void gna_cfg_text_read(const GnaT_Config_Read_Site &site, const char *attr, GnaT_Config_Text &text);

/* The compound object of attribute attr of holder: 1 with it in *compound,
 * 0 when holder has no such attribute; an attribute that is not a compound
 * ends the run, naming the site. */
int gna_cfg_compound_find(const GnaT_Config_Read_Site &site, Objid holder, const char *attr, Objid *compound);

/* The compound attr of the site's holder; one that is absent or no
 * compound ends the run. */
Objid gna_cfg_compound_read(const GnaT_Config_Read_Site &site, const char *attr);

int gna_cfg_row_count(Objid compound);
Objid gna_cfg_row(Objid compound, int i);

/* The site of the first row of the compound attribute attr of the site's
 * holder (same owner); one that is absent, no compound or without rows ends
 * the run. */
GnaT_Config_Read_Site gna_cfg_first_row_read(const GnaT_Config_Read_Site &site, const char *attr);

#endif /* GNA_CONFIG_READ_H */
