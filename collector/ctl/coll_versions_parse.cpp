// The version tree of a cursor while the collection file is read: IF, ELSE and ENDIF open and
// close versions, and at the cursor's end every path of the tree is made to end in a complete
// version, the versions inherit from the ones above them and the complete ones form a ring.
#include <cstring>

#include "coll_chain.h"
#include "coll_edit.h"
#include "coll_versions.h"
#include "jmbutil.h"

namespace {

// The parser's state: the version that statements modify (none outside IF blocks) and the IF
// whose block is open.
curs* g_current = nullptr;
IF_NODE* g_current_if = nullptr;

TERM_TABLE* g_if_memory = nullptr;

// A zeroed block, or null after the message of the id.
void* alloc_or_report(size_t size, const char* label, const char* id) {
  void* block = mem_alloc(size, __FILE__, __LINE__, label);
  if (block == nullptr) {
    write_log('S', id, "Can not acquire memory\n");
    return nullptr;
  }
  std::memset(block, 0, size);
  return block;
}

IF_NODE* new_if_node(const char* id) {
  return static_cast<IF_NODE*>(alloc_or_report(sizeof(IF_NODE), "sizeof(IF_NODE)", id));
}

// A whole-record copy of the version (every field, references included), or null.
curs* copy_version(const curs* version, const char* id) {
  auto* copy = static_cast<curs*>(alloc_or_report(sizeof(curs), "sizeof(*curs)", id));
  if (copy != nullptr) *copy = *version;
  return copy;
}

int fail(const char* id, const char* text, const curs* cursor) {
  write_log('E', id, text, cursor->cur_name);
  return 1;
}

IF_NODE* copy_if_subtree(const IF_NODE* node);

// The copy of a branch version under the new node, with its own IF chain copied deeply.
bool copy_branch(curs** branch, IF_NODE* parent, const char* id) {
  if (*branch == nullptr) return true;
  curs* copy = copy_version(*branch, id);
  if (copy == nullptr) return false;
  copy->parent_if = parent;
  copy->if_chain = nullptr;
  IF_NODE** tail = &copy->if_chain;
  for (const IF_NODE* n = (*branch)->if_chain; n != nullptr; n = n->next) {
    IF_NODE* sub = copy_if_subtree(n);
    if (sub == nullptr) return false;
    sub->next = nullptr;
    sub->owner = copy;
    *tail = sub;
    tail = &sub->next;
  }
  *branch = copy;
  return true;
}

// A deep copy of the node with its THEN and ELSE versions; the condition is shared.
IF_NODE* copy_if_subtree(const IF_NODE* node) {
  IF_NODE* copy = new_if_node("PIF0160");
  if (copy == nullptr) return nullptr;
  *copy = *node;
  if (!copy_branch(&copy->then_version, copy, "PIF0170") ||
      !copy_branch(&copy->else_version, copy, "PIF0180"))
    return nullptr;
  return copy;
}

// The deepest level below the given one whose IF has a following IF; that stack entry moves
// on to it. -1 when there is none.
int next_sibling_level(int level, IF_NODE** stack) {
  for (int l = level - 1; l >= 0; --l) {
    if (stack[l] != nullptr && stack[l]->next != nullptr) {
      stack[l] = stack[l]->next;
      return l;
    }
  }
  return -1;
}

// The IF chain of a version that continues with a copy of the following IF.
bool continue_with(curs* version, const IF_NODE* following) {
  IF_NODE* copy = copy_if_subtree(following);
  if (copy == nullptr) return false;
  copy->next = nullptr;
  copy->owner = version;
  version->if_chain = copy;
  return true;
}

int expand_if_tree(curs* version, IF_NODE* const* stack, int level) {
  if (level >= IF_STACK_SIZE) {
    write_log('S', "PIF0130", "Current stack position: %i- exceeds stack size: %i\n", level,
              IF_STACK_SIZE);
    return 1;
  }
  // Each level works on its own copy: advancing a sibling here leaves the caller's as it was.
  IF_NODE* local[IF_STACK_SIZE] = {};
  for (int l = 0; l < level; ++l) local[l] = stack[l];
  local[level] = version->if_chain;
  if (version->if_chain == nullptr) {
    int l = next_sibling_level(level, local);
    if (l < 0) return 0;
    if (!continue_with(version, local[l])) return 1;
  }
  IF_NODE* node = version->if_chain;
  if (node->then_version != nullptr && expand_if_tree(node->then_version, local, level + 1) != 0)
    return 1;
  if (node->else_version == nullptr) {
    int l = next_sibling_level(level + 1, local);
    if (l < 0) return 0;  // a false condition leaves this version in force
    curs* created = copy_version(version, "PIF0140");
    if (created == nullptr) return 1;
    created->parent_if = node;
    created->if_chain = nullptr;
    if (!continue_with(created, local[l])) return 1;
    node->else_version = created;
  }
  return expand_if_tree(node->else_version, local, level + 1);
}

// Appends the complete versions below the version to the list (linked through vers_list).
void collect_version_leaves(curs* version, curs** first, curs** last) {
  while (version->if_chain != nullptr) {
    IF_NODE* node = version->if_chain;
    if (node->then_version != nullptr) {
      inherit_version_fields(node->then_version, version);
      collect_version_leaves(node->then_version, first, last);
    }
    if (node->else_version == nullptr) break;
    inherit_version_fields(node->else_version, version);
    version = node->else_version;
  }
  version->vers_list = nullptr;
  if (*last != nullptr)
    (*last)->vers_list = version;
  else
    *first = version;
  *last = version;
}

}  // namespace

TERM_TABLE** if_term_memory() { return &g_if_memory; }

void free_if_term_memory() { free_term_memory(&g_if_memory); }

void reset_version_parser() {
  g_current = nullptr;
  g_current_if = nullptr;
}

int open_if(curs** cursor, const char** position) {
  if (g_current == nullptr)
    g_current = *cursor;
  else if (g_current != *cursor)
    return fail("PIF0010", "IF-ELSE srtucture not complete for cursor %s\n", *cursor);
  IF_NODE* node = new_if_node("PIF0020");
  if (node == nullptr) return 1;
  node->owner = g_current;
  activate_term_memory(g_if_memory);
  node->condition = parse_condition(position);
  g_if_memory = put_aside_term_memory();
  if (node->condition == nullptr) {
    MEM_FREE(node);
    return fail("PIF0030", "Syntax error in conditional expression  for cursor %s\n", *cursor);
  }
  curs* then_version = copy_version(g_current, "PIF0040");
  if (then_version == nullptr) {
    free_lexemes(node->condition);
    MEM_FREE(node);
    return 1;
  }
  then_version->if_chain = nullptr;
  then_version->parent_if = node;
  node->then_version = then_version;
  append_record(&g_current->if_chain, node);
  g_current_if = node;
  g_current = then_version;
  *cursor = then_version;
  return 0;
}

int open_else(curs** cursor) {
  if (g_current == nullptr || g_current != *cursor || g_current_if == nullptr)
    return fail("PIF0050", "ELSE has no matching IF for cursor %s\n", *cursor);
  // A second ELSE would take the place of the first and lose its statements.
  if (g_current_if->else_version != nullptr)
    return fail("PIF0055", "Second ELSE for one IF in cursor %s\n", *cursor);
  curs* else_version = copy_version(g_current_if->owner, "PIF0060");
  if (else_version == nullptr) return 1;
  else_version->if_chain = nullptr;
  else_version->parent_if = g_current_if;
  g_current_if->else_version = else_version;
  g_current = else_version;
  *cursor = else_version;
  return 0;
}

int close_if(curs** cursor) {
  if (g_current == nullptr || g_current_if == nullptr || g_current != *cursor)
    return fail("PIF0070", "ENDIF has no matching IF for cursor %s\n", *cursor);
  curs* owner = g_current_if->owner;
  *cursor = owner;
  g_current_if = owner->parent_if;
  g_current = g_current_if != nullptr ? owner : nullptr;
  return 0;
}

int finish_cursor_versions(curs* slot) {
  reset_version_parser();
  if (slot->parent_if != nullptr)
    return fail("PIF0100", "Cursor %s end encountered before expected ENDIF\n", slot);
  if (slot->if_chain == nullptr) {
    make_single_version(slot);
    return 0;
  }
  IF_NODE* stack[IF_STACK_SIZE] = {};
  if (expand_if_tree(slot, stack, 0) != 0) return 1;
  curs* root = copy_version(slot, "PIF0110");
  if (root == nullptr) return 1;
  for (IF_NODE* n = root->if_chain; n != nullptr; n = n->next) n->owner = root;
  curs* first = nullptr;
  curs* last = nullptr;
  collect_version_leaves(root, &first, &last);
  if (first == nullptr) return fail("PIF0120", "IF-tree for cursor %s not valid\n", slot);
  last->vers_list = first;
  if (first->root == nullptr) {
    curs* v = first;
    do {
      v->home = v;
      v->root = root;
      v = v->vers_list;
    } while (v != first);
  }
  curs* next = slot->next;
  *slot = *first;
  slot->next = next;
  return 0;
}

int link_cursor_versions() {
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    if (c->hold == 'Y') c->held_by_definition = 1;
    curs* start = c->vers_list;
    if (start == nullptr) continue;
    curs* v = start;
    do {
      if (v->hold == 'Y') v->held_by_definition = 1;
      v->next = c->next;
      v = v->vers_list;
    } while (v != nullptr && v != start);
  }
  return 0;
}
