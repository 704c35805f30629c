%{
// The grammar of the cursor library's SQL: SELECT, INSERT, searched and
// positioned UPDATE and DELETE with the ODBC escapes. Every rule builds one
// parse-tree node (scr_tree.h) with its kind and template; any other
// statement, and a procedure call in braces, is known by its first word only.
#include <cstring>
#include <strings.h>

#include "scrs/scr_parse.h"
%}

%code requires {
#include <cstddef>
struct ScrRun;
struct SCR_NODE;
// A token's text: its bytes in the statement itself (no copy).
struct ScrSym {
    const char* p;
    size_t n;
};
}

%code {
static int scsqlp_lex(SCSQLP_STYPE* lval, ScrRun* run) { return scr_p_Lex(lval, run); }
static void scsqlp_error(ScrRun* run, const char* msg);

namespace {

SCR_NODE* Track(ScrRun* run, SCR_NODE* n)
{
    if (n) run->built.push_back(n);
    return n;
}

SCR_NODE* Leaf(ScrRun* run, int kind, const char* text) { return Track(run, SCR_NewLeaf(kind, text)); }

SCR_NODE* LeafSym(ScrRun* run, int kind, ScrSym s) { return Track(run, SCR_NewLeafN(kind, s.p, s.n)); }

template <class... C>
SCR_NODE* Node(ScrRun* run, int kind, const char* tmpl, C... children)
{
    if (((children == nullptr) || ...)) return nullptr;
    return Track(run, SCR_NewNodeStatic(kind, tmpl, (int)sizeof...(children), children...));
}

const char* const kEscOpen[2] = {"{", " --(* VENDOR(Microsoft), PRODUCT(ODBC) "};
const char* const kEscClose[2] = {"}", " *)--"};
const char* const kJoinWords[3] = {"FULL", "LEFT", "RIGHT"};

}  // namespace

#define L(k, s) Leaf(run, (k), (s))
#define LS(k, sym) LeafSym(run, (k), (sym))
#define N(k, t, ...) Node(run, (k), SCR_TPL(t), __VA_ARGS__)
#define MK(e) do { if (!((yyval.node) = (e))) YYNOMEM; } while (0)
#define OPEN(i) L(SCRK_ESC_OPEN, kEscOpen[(i)])
#define STAR(q) N(SCRK_SELECT_ITEM, "{1}.*", (q))
#define LINK(a, b) N(SCRK_QUALIFIER, "{1}@{2}", LS(SCRK_QUALIFIER, (a)), LS(SCRK_SERVER, (b)))
#define CLOSE(i) L(SCRK_ESC_CLOSE, kEscClose[(i)])
}

%expect 2  // ORDER BY after a UNION: the last query specification takes it (shift)
%define api.pure full
%token-table
%define api.prefix {scsqlp_}
%parse-param {ScrRun* run}
%lex-param {ScrRun* run}
%initial-action { run->root = nullptr; }

%union {
    ScrSym sym;
    SCR_NODE* node;
    int ival;
}

%token SELECT UPDATE DELETE INSERT OTHERSTMT CALLBRACE
%token ALL AND ANY AS ASC BETWEEN BY CASE CURRENT DESC DISTINCT EXISTS ELSE END GROUP HAVING INTO IS LIKE
%token NOT NULLX OF OR PERCENT SET TIES THEN TOP UNION USER VALUES WHEN WHERE WITH
%token FN FROM IN JOIN OJ ON OUTER INNER ORDER CONCAT
%token <ival> JOINWORD ESCOPEN ESCCLOSE
%token <sym> IDENT UINT EXACT APPROX HEX STRING COMPOP OJCOMP SETFN LIKEESC DCONST TCONST TSCONST

%type <node> sql_statement select_statement pos_delete searched_delete insert pos_update searched_update
%type <node> where_opt where_clause ins_cols name_list insert_source insert_values insert_value set_list set_item
%type <node> query_spec top_clause set_quant percent_opt ties_opt select_list select_items select_item
%type <node> as_opt table_expr from_list from_item table_ref table_name joined_table join_type
%type <node> oj_escape groupby_opt group_list having_opt union_opt union_clause orderby_opt orderby_clause
%type <node> sort_list sort_item ordering cond predicate like_pattern like_esc_opt null_subject in_list in_value
%type <node> subquery value_expr term factor primary set_function constant datetime_escape fn_escape
%type <node> function_call fn_args simple_case when_list when_item searched_case swhen_list swhen_item
%type <node> column_ref param

%left OR
%left AND
%precedence NOT

%%

statement
    : sql_statement                 { run->root = $1; }
    | OTHERSTMT                     { MK(L(SCRK_OTHER_STMT, "")); run->root = yyval.node; }
    | CALLBRACE                     { MK(L(SCRK_CALL, "")); run->root = yyval.node; }
    ;

sql_statement
    : select_statement | pos_delete | searched_delete | insert | pos_update | searched_update
    ;

pos_delete
    : DELETE FROM table_name WHERE CURRENT OF IDENT
        { MK(N(SCRK_POS_DELETE, "DELETE FROM {1} WHERE CURRENT OF {2}", $3, LS(SCRK_CURSOR_NAME, $7))); }
    ;
searched_delete
    : DELETE FROM table_name where_opt   { MK(N(SCRK_DELETE, "DELETE FROM {1} {2}", $3, $4)); }
    ;
where_opt
    : %empty                        { MK(L(SCRK_WHERE_OPT, "")); }
    | where_clause                  { MK(N(SCRK_WHERE_OPT, "{1}", $1)); }
    ;
where_clause
    : WHERE cond                    { MK(N(SCRK_WHERE, "WHERE {1}", $2)); }
    ;

insert
    : INSERT INTO table_name ins_cols insert_source
        { MK(N(SCRK_INSERT, "INSERT INTO {1} {2} {3}", $3, $4, $5)); }
    ;
ins_cols
    : %empty                        { MK(L(SCRK_INSERT_COLS, "")); }
    | '(' name_list ')'             { MK(N(SCRK_INSERT_COLS, "( {1} )", $2)); }
    ;
name_list
    : IDENT                         { MK(N(SCRK_COLUMN_LIST, "{1}", LS(SCRK_COLUMN_NAME, $1))); }
    | name_list ',' IDENT           { MK(N(SCRK_COLUMN_LIST, "{1}, {2}", $1, LS(SCRK_COLUMN_NAME, $3))); }
    ;
insert_source
    : VALUES '(' insert_values ')'  { MK(N(SCRK_INSERT_SOURCE, "VALUES ( {1} )", $3)); }
    | query_spec                    { MK(N(SCRK_INSERT_SOURCE, "{1}", $1)); }
    ;
insert_values
    : insert_value                  { MK(N(SCRK_IN_LIST, "{1}", $1)); }
    | insert_values ',' insert_value { MK(N(SCRK_IN_LIST, "{1}, {2}", $1, $3)); }
    ;
insert_value
    : value_expr                    { MK(N(SCRK_IN_VALUE, "{1}", $1)); }
    | NULLX                         { MK(L(SCRK_IN_VALUE, "NULL")); }
    ;

pos_update
    : UPDATE table_name SET set_list WHERE CURRENT OF IDENT
        { MK(N(SCRK_POS_UPDATE, "UPDATE {1} SET {2} WHERE CURRENT OF {3}", $2, $4, LS(SCRK_CURSOR_NAME, $8))); }
    ;
searched_update
    : UPDATE table_name FROM from_list SET set_list where_opt
        { MK(N(SCRK_UPDATE, "UPDATE {1} FROM {2} SET {3} {4}", $2, $4, $6, $7)); }
    | UPDATE table_name SET set_list FROM from_list where_opt
        { MK(N(SCRK_UPDATE, "UPDATE {1} SET {2} FROM {3} {4}", $2, $4, $6, $7)); }
    | UPDATE table_name SET set_list where_opt
        { MK(N(SCRK_UPDATE, "UPDATE {1} SET {2} {3}", $2, $4, $5)); }
    ;
set_list
    : set_item                      { MK(N(SCRK_SET_LIST, "{1}", $1)); }
    | set_list ',' set_item         { MK(N(SCRK_SET_LIST, "{1}, {2}", $1, $3)); }
    ;
set_item
    : IDENT COMPOP value_expr
        {
            // A SET item regenerates with "=": any other operator would change its meaning.
            if ($2.n != 1 || $2.p[0] != '=') { scsqlp_error(run, "syntax error"); YYABORT; }
            MK(N(SCRK_SET_ITEM, "{1} = {2}", LS(SCRK_COLUMN_NAME, $1), $3));
        }
    | IDENT COMPOP NULLX
        {
            if ($2.n != 1 || $2.p[0] != '=') { scsqlp_error(run, "syntax error"); YYABORT; }
            MK(N(SCRK_SET_ITEM, "{1} = NULL", LS(SCRK_COLUMN_NAME, $1)));
        }
    ;

select_statement
    : query_spec                    { MK(N(SCRK_SELECT, "{1} {2}", $1, L(SCRK_ORDER_BY_OPT, ""))); }
    ;
query_spec
    : SELECT top_clause select_list table_expr { MK(N(SCRK_QUERY_SPEC, "SELECT {1} {2} {3}", $2, $3, $4)); }
    ;
top_clause
    : set_quant                     { MK(N(SCRK_TOP, "{1}", $1)); }
    | set_quant TOP UINT percent_opt ties_opt
        { MK(N(SCRK_TOP, "{1} TOP {2} {3} {4}", $1, LS(SCRK_UINT, $3), $4, $5)); }
    | set_quant TOP UINT ',' UINT percent_opt ties_opt
        { MK(N(SCRK_TOP, "{1} TOP {2},{3} {4} {5}", $1, LS(SCRK_UINT, $3), LS(SCRK_UINT, $5), $6, $7)); }
    | set_quant TOP '(' value_expr ')' percent_opt ties_opt
        { MK(N(SCRK_TOP, "{1} TOP ({2}) {3} {4}", $1, $4, $6, $7)); }
    | set_quant TOP '(' value_expr ',' value_expr ')' percent_opt ties_opt
        { MK(N(SCRK_TOP, "{1} TOP ({2}, {3}) {4} {5}", $1, $4, $6, $8, $9)); }
    ;
set_quant
    : %empty                        { MK(L(SCRK_SET_QUANT, "")); }
    | ALL                           { MK(L(SCRK_SET_QUANT, "ALL")); }
    | DISTINCT                      { MK(L(SCRK_SET_QUANT, "DISTINCT")); }
    ;
percent_opt
    : %empty                        { MK(L(SCRK_TOP, "")); }
    | PERCENT                       { MK(L(SCRK_TOP, "PERCENT")); }
    ;
ties_opt
    : %empty                        { MK(L(SCRK_TOP, "")); }
    | WITH TIES                     { MK(L(SCRK_TOP, "WITH TIES")); }
    ;
select_list
    : '*'                           { MK(L(SCRK_SELECT_LIST, "*")); }
    | select_items
    ;
select_items
    : select_item                   { MK(N(SCRK_SELECT_LIST, "{1}", $1)); }
    | select_items ',' select_item  { MK(N(SCRK_SELECT_LIST, "{1}, {2}", $1, $3)); }
    ;
select_item
    : value_expr                    { MK(N(SCRK_SELECT_ITEM, "{1}", $1)); }
    | value_expr as_opt IDENT       { MK(N(SCRK_SELECT_ITEM, "{1} {2} {3}", $1, $2, LS(SCRK_ITEM_ALIAS, $3))); }
    /* The star forms, written out flat so that no name is reduced before ".*" is seen. */
    | IDENT '.' '*'
        { MK(STAR(N(SCRK_QUALIFIED_NAME, "{1}", LS(SCRK_TABLE_NAME, $1)))); }
    | IDENT '.' IDENT '.' '*'
        { MK(STAR(N(SCRK_QUALIFIED_NAME, "{1}.{2}", LS(SCRK_OWNER, $1), LS(SCRK_TABLE_NAME, $3)))); }
    | IDENT '.' IDENT '.' IDENT '.' '*'
        { MK(STAR(N(SCRK_QUALIFIED_NAME, "{1}.{2}.{3}", LS(SCRK_QUALIFIER, $1), LS(SCRK_OWNER, $3), LS(SCRK_TABLE_NAME, $5)))); }
    | IDENT '.' '.' IDENT '.' '*'
        { MK(STAR(N(SCRK_QUALIFIED_NAME, "{1}..{2}", LS(SCRK_QUALIFIER, $1), LS(SCRK_TABLE_NAME, $4)))); }
    | IDENT ':' IDENT '.' '*'
        { MK(STAR(N(SCRK_QUALIFIED_NAME, "{1}:{2}", LS(SCRK_QUALIFIER, $1), LS(SCRK_TABLE_NAME, $3)))); }
    | IDENT ':' IDENT '.' IDENT '.' '*'
        { MK(STAR(N(SCRK_QUALIFIED_NAME, "{1}:{2}.{3}", LS(SCRK_QUALIFIER, $1), LS(SCRK_OWNER, $3), LS(SCRK_TABLE_NAME, $5)))); }
    | IDENT '@' IDENT ':' IDENT '.' '*'
        { MK(STAR(N(SCRK_QUALIFIED_NAME, "{1}:{2}", LINK($1, $3), LS(SCRK_TABLE_NAME, $5)))); }
    | IDENT '@' IDENT ':' IDENT '.' IDENT '.' '*'
        { MK(STAR(N(SCRK_QUALIFIED_NAME, "{1}:{2}.{3}", LINK($1, $3), LS(SCRK_OWNER, $5), LS(SCRK_TABLE_NAME, $7)))); }
    ;
as_opt
    : %empty                        { MK(L(SCRK_AS, "")); }
    | AS                            { MK(L(SCRK_AS, "AS")); }
    ;
table_expr
    : where_opt groupby_opt having_opt union_opt orderby_opt
        { MK(N(SCRK_TABLE_EXPR, "{1} {2} {3} {4} {5}", $1, $2, $3, $4, $5)); }
    | FROM from_list where_opt groupby_opt having_opt union_opt orderby_opt
        { MK(N(SCRK_TABLE_EXPR, "FROM {1} {2} {3} {4} {5} {6}", $2, $3, $4, $5, $6, $7)); }
    ;
from_list
    : from_item                     { MK(N(SCRK_FROM_LIST, "{1}", $1)); }
    | from_list ',' from_item       { MK(N(SCRK_FROM_LIST, "{1}, {2}", $1, $3)); }
    ;
from_item
    : table_ref                     { MK(N(SCRK_FROM_ITEM, "{1}", $1)); }
    | oj_escape                     { MK(N(SCRK_FROM_ITEM, "{1}", $1)); }
    | joined_table                  { MK(N(SCRK_FROM_ITEM, "{1}", $1)); }
    | '(' query_spec ')' as_opt IDENT
        { MK(N(SCRK_FROM_ITEM, "{1}", N(SCRK_DERIVED, "( {1} ) {2} {3} {4}", $2, $4, LS(SCRK_CORRELATION, $5),
                                           L(SCRK_ORDER_BY_OPT, "")))); }
    | '(' joined_table ')'          { MK(N(SCRK_FROM_ITEM, "{1}", N(SCRK_DERIVED, "( {1} )", $2))); }
    ;
table_ref
    : table_name                    { MK(N(SCRK_TABLE_REF, "{1}", $1)); }
    | table_name as_opt IDENT       { MK(N(SCRK_TABLE_REF, "{1} {2} {3}", $1, $2, LS(SCRK_CORRELATION, $3))); }
    ;
table_name
    : IDENT                         { MK(N(SCRK_QUALIFIED_NAME, "{1}", LS(SCRK_TABLE_NAME, $1))); }
    | IDENT '.' IDENT               { MK(N(SCRK_QUALIFIED_NAME, "{1}.{2}", LS(SCRK_OWNER, $1), LS(SCRK_TABLE_NAME, $3))); }
    | IDENT '.' '.' IDENT
        { MK(N(SCRK_QUALIFIED_NAME, "{1}..{2}", LS(SCRK_QUALIFIER, $1), LS(SCRK_TABLE_NAME, $4))); }
    | IDENT '.' IDENT '.' IDENT
        { MK(N(SCRK_QUALIFIED_NAME, "{1}.{2}.{3}", LS(SCRK_QUALIFIER, $1), LS(SCRK_OWNER, $3), LS(SCRK_TABLE_NAME, $5))); }
    | IDENT '@' IDENT               { MK(N(SCRK_QUALIFIED_NAME, "{1}@{2}", LS(SCRK_TABLE_NAME, $1), LS(SCRK_SERVER, $3))); }
    | IDENT '.' IDENT '@' IDENT
        { MK(N(SCRK_QUALIFIED_NAME, "{1}.{2}@{3}", LS(SCRK_OWNER, $1), LS(SCRK_TABLE_NAME, $3), LS(SCRK_SERVER, $5))); }
    | IDENT ':' IDENT
        { MK(N(SCRK_QUALIFIED_NAME, "{1}:{2}", LS(SCRK_QUALIFIER, $1), LS(SCRK_TABLE_NAME, $3))); }
    | IDENT '@' IDENT ':' IDENT
        { MK(N(SCRK_QUALIFIED_NAME, "{1}:{2}", LINK($1, $3),
               LS(SCRK_TABLE_NAME, $5))); }
    | IDENT ':' IDENT '.' IDENT
        { MK(N(SCRK_QUALIFIED_NAME, "{1}:{2}.{3}", LS(SCRK_QUALIFIER, $1), LS(SCRK_OWNER, $3), LS(SCRK_TABLE_NAME, $5))); }
    | IDENT '@' IDENT ':' IDENT '.' IDENT
        { MK(N(SCRK_QUALIFIED_NAME, "{1}:{2}.{3}", LINK($1, $3),
               LS(SCRK_OWNER, $5), LS(SCRK_TABLE_NAME, $7))); }
    ;
joined_table
    : from_item join_type JOIN from_item ON cond
        { MK(N(SCRK_JOINED, "{1} {2} JOIN {3} ON {4}", $1, $2, $4, $6)); }
    ;
join_type
    : INNER                         { MK(N(SCRK_JOIN_TYPE, "{1}", L(SCRK_INNER, "INNER"))); }
    | JOINWORD                      { MK(N(SCRK_JOIN_TYPE, "{1} {2}", L(SCRK_OUTER_SIDE, kJoinWords[$1]), L(SCRK_OUTER, ""))); }
    | JOINWORD OUTER                { MK(N(SCRK_JOIN_TYPE, "{1} {2}", L(SCRK_OUTER_SIDE, kJoinWords[$1]), L(SCRK_OUTER, "OUTER"))); }
    ;
oj_escape
    : ESCOPEN OJ joined_table ESCCLOSE { MK(N(SCRK_OJ_ESC, "{1} oj {2} {3}", OPEN($1), $3, CLOSE($4))); }
    ;

groupby_opt
    : %empty                        { MK(L(SCRK_GROUP_BY, "")); }
    | GROUP BY group_list           { MK(N(SCRK_GROUP_BY, "GROUP BY {1}", $3)); }
    ;
group_list
    : column_ref                    { MK(N(SCRK_COLUMN_LIST, "{1}", $1)); }
    | group_list ',' column_ref     { MK(N(SCRK_COLUMN_LIST, "{1}, {2}", $1, $3)); }
    ;
having_opt
    : %empty                        { MK(L(SCRK_HAVING, "")); }
    | HAVING cond                   { MK(N(SCRK_HAVING, "HAVING {1}", $2)); }
    ;
union_opt
    : %empty                        { MK(L(SCRK_UNION_OPT, "")); }
    | union_clause                  { MK(N(SCRK_UNION_OPT, "{1}", $1)); }
    ;
union_clause
    : UNION query_spec              { MK(N(SCRK_UNION, "UNION {1}", $2)); }
    | UNION ALL query_spec          { MK(N(SCRK_UNION, "UNION ALL {1}", $3)); }
    ;
orderby_opt
    : %empty                        { MK(L(SCRK_ORDER_BY_OPT, "")); }
    | orderby_clause                { MK(N(SCRK_ORDER_BY_OPT, "{1}", $1)); }
    ;
orderby_clause
    : ORDER BY sort_list            { MK(N(SCRK_ORDER_BY, "ORDER BY {1}", $3)); }
    ;
sort_list
    : sort_item                     { MK(N(SCRK_SORT_LIST, "{1}", $1)); }
    | sort_list ',' sort_item       { MK(N(SCRK_SORT_LIST, "{1}, {2}", $1, $3)); }
    ;
sort_item
    : UINT ordering                 { MK(N(SCRK_SORT_ITEM, "{1} {2}", LS(SCRK_UINT, $1), $2)); }
    | column_ref ordering           { MK(N(SCRK_SORT_ITEM, "{1} {2}", $1, $2)); }
    ;
ordering
    : %empty                        { MK(L(SCRK_ORDERING, "")); }
    | ASC                           { MK(L(SCRK_ORDERING, "ASC")); }
    | DESC                          { MK(L(SCRK_ORDERING, "DESC")); }
    ;

cond
    : %empty %prec OR               { MK(L(SCRK_CONDITION, "")); }
    | cond OR cond                  { MK(N(SCRK_CONDITION, "{1} OR {2}", $1, $3)); }
    | cond AND cond                 { MK(N(SCRK_CONDITION, "{1} AND {2}", $1, $3)); }
    | NOT cond                      { MK(N(SCRK_CONDITION, "NOT {1}", $2)); }
    | '(' cond ')'                  { MK(N(SCRK_CONDITION, "( {1} )", $2)); }
    | predicate                     { MK(N(SCRK_CONDITION, "{1}", $1)); }
    ;
predicate
    : value_expr COMPOP value_expr  { MK(N(SCRK_PREDICATE, "{1}", N(SCRK_COMPARISON, "{1} {2} {3}", $1, LS(SCRK_COMPOP, $2), $3))); }
    | value_expr NOT BETWEEN value_expr AND value_expr
        { MK(N(SCRK_PREDICATE, "{1}", N(SCRK_BETWEEN, "{1} NOT BETWEEN {2} AND {3}", $1, $4, $6))); }
    | value_expr BETWEEN value_expr AND value_expr
        { MK(N(SCRK_PREDICATE, "{1}", N(SCRK_BETWEEN, "{1} BETWEEN {2} AND {3}", $1, $3, $5))); }
    | value_expr NOT LIKE like_pattern like_esc_opt
        { MK(N(SCRK_PREDICATE, "{1}", N(SCRK_LIKE, "{1} NOT LIKE {2} {3}", $1, $4, $5))); }
    | value_expr LIKE like_pattern like_esc_opt
        { MK(N(SCRK_PREDICATE, "{1}", N(SCRK_LIKE, "{1} LIKE {2} {3}", $1, $3, $4))); }
    | null_subject IS NOT NULLX     { MK(N(SCRK_PREDICATE, "{1}", N(SCRK_NULL_TEST, "{1} IS NOT NULL", $1))); }
    | null_subject IS NULLX         { MK(N(SCRK_PREDICATE, "{1}", N(SCRK_NULL_TEST, "{1} IS NULL", $1))); }
    | value_expr NOT IN subquery    { MK(N(SCRK_PREDICATE, "{1}", N(SCRK_IN, "{1} NOT IN {2}", $1, $4))); }
    | value_expr IN subquery        { MK(N(SCRK_PREDICATE, "{1}", N(SCRK_IN, "{1} IN {2}", $1, $3))); }
    | value_expr NOT IN '(' in_list ')' { MK(N(SCRK_PREDICATE, "{1}", N(SCRK_IN, "{1} NOT IN ( {2} )", $1, $5))); }
    | value_expr IN '(' in_list ')' { MK(N(SCRK_PREDICATE, "{1}", N(SCRK_IN, "{1} IN ( {2} )", $1, $4))); }
    | value_expr COMPOP ANY subquery
        { MK(N(SCRK_PREDICATE, "{1}", N(SCRK_QUANTIFIED, "{1} {2} {3} {4}", $1, LS(SCRK_COMPOP, $2), L(SCRK_QUANTIFIER, "ANY"), $4))); }
    | value_expr COMPOP ALL subquery
        { MK(N(SCRK_PREDICATE, "{1}", N(SCRK_QUANTIFIED, "{1} {2} {3} {4}", $1, LS(SCRK_COMPOP, $2), L(SCRK_QUANTIFIER, "ALL"), $4))); }
    | EXISTS subquery               { MK(N(SCRK_PREDICATE, "{1}", N(SCRK_EXISTS, "EXISTS {1}", $2))); }
    | column_ref OJCOMP column_ref
        { MK(N(SCRK_PREDICATE, "{1}", N(SCRK_COLUMN_COMPARISON, "{1} {2} {3}", $1, LS(SCRK_OUTER_SIDE, $2), $3))); }
    ;
like_pattern
    : param                         { MK(N(SCRK_LIKE_PATTERN, "{1}", $1)); }
    | STRING                        { MK(LS(SCRK_LIKE_PATTERN, $1)); }
    | USER                          { MK(L(SCRK_LIKE_PATTERN, "USER")); }
    ;
like_esc_opt
    : %empty                        { MK(L(SCRK_LIKE_ESC, "")); }
    | LIKEESC                       { MK(N(SCRK_LIKE_ESC, "{1}", LS(SCRK_LIKE_ESC_CLAUSE, $1))); }
    | ESCOPEN LIKEESC ESCCLOSE      { MK(N(SCRK_LIKE_ESC, "{1} {2} {3}", OPEN($1), LS(SCRK_LIKE_ESC_CLAUSE, $2), CLOSE($3))); }
    ;
null_subject
    : column_ref | param | constant
    | USER                          { MK(L(SCRK_PRIMARY, "USER")); }
    ;
in_list
    : in_value                      { MK(N(SCRK_IN_LIST, "{1}", $1)); }
    | in_list ',' in_value          { MK(N(SCRK_IN_LIST, "{1}, {2}", $1, $3)); }
    ;
in_value
    : param                         { MK(N(SCRK_IN_VALUE, "{1}", $1)); }
    | constant                      { MK(N(SCRK_IN_VALUE, "{1}", $1)); }
    | USER                          { MK(L(SCRK_IN_VALUE, "USER")); }
    ;
subquery
    : '(' SELECT set_quant select_list FROM from_list where_opt groupby_opt having_opt ')'
        { MK(N(SCRK_SUBQUERY, "( SELECT {1} {2} FROM {3} {4} {5} {6} )", $3, $4, $6, $7, $8, $9)); }
    ;

value_expr
    : term                          { MK(N(SCRK_VALUE_EXPR, "{1}", $1)); }
    | value_expr CONCAT term        { MK(N(SCRK_VALUE_EXPR, "{1} || {2}", $1, $3)); }
    | value_expr '+' term           { MK(N(SCRK_VALUE_EXPR, "{1} + {2}", $1, $3)); }
    | value_expr '-' term           { MK(N(SCRK_VALUE_EXPR, "{1} - {2}", $1, $3)); }
    | simple_case                   { MK(N(SCRK_VALUE_EXPR, "{1}", $1)); }
    | searched_case                 { MK(N(SCRK_VALUE_EXPR, "{1}", $1)); }
    ;
term
    : factor                        { MK(N(SCRK_TERM, "{1}", $1)); }
    | term '*' factor               { MK(N(SCRK_TERM, "{1} * {2}", $1, $3)); }
    | term '/' factor               { MK(N(SCRK_TERM, "{1} / {2}", $1, $3)); }
    ;
factor
    : primary                       { MK(N(SCRK_FACTOR, "{1}", $1)); }
    | '+' primary                   { MK(N(SCRK_FACTOR, "+{1}", $2)); }
    | '-' primary                   { MK(N(SCRK_FACTOR, "-{1}", $2)); }
    ;
primary
    : column_ref                    { MK(N(SCRK_PRIMARY, "{1}", $1)); }
    | param                         { MK(N(SCRK_PRIMARY, "{1}", $1)); }
    | constant                      { MK(N(SCRK_PRIMARY, "{1}", $1)); }
    | fn_escape                     { MK(N(SCRK_PRIMARY, "{1}", $1)); }
    | function_call                 { MK(N(SCRK_PRIMARY, "{1}", $1)); }
    | set_function                  { MK(N(SCRK_PRIMARY, "{1}", $1)); }
    | USER                          { MK(L(SCRK_PRIMARY, "USER")); }
    | subquery                      { MK(N(SCRK_PRIMARY, "{1}", $1)); }
    | '(' value_expr ')'            { MK(N(SCRK_PRIMARY, "( {1} )", $2)); }
    ;
param
    : '?'                           { MK(L(SCRK_PARAM, "?")); }
    ;
set_function
    : SETFN '(' '*' ')'
        {
            // Only COUNT takes a star: regenerating another function's star as
            // COUNT (*) would change what the statement means.
            if ($1.n != 5 || strncasecmp($1.p, "COUNT", 5) != 0) { scsqlp_error(run, "syntax error"); YYABORT; }
            MK(L(SCRK_SET_FUNCTION, "COUNT (*)"));
        }
    | SETFN '(' DISTINCT column_ref ')' { MK(N(SCRK_SET_FUNCTION, "{1}( DISTINCT {2} )", LS(SCRK_SETFN_NAME, $1), $4)); }
    | SETFN '(' value_expr ')'      { MK(N(SCRK_SET_FUNCTION, "{1}( {2} )", LS(SCRK_SETFN_NAME, $1), $3)); }
    ;
constant
    : STRING                        { MK(LS(SCRK_CONSTANT, $1)); }
    | UINT                          { MK(N(SCRK_CONSTANT, "{1}", LS(SCRK_UINT, $1))); }
    | EXACT                         { MK(LS(SCRK_CONSTANT, $1)); }
    | APPROX                        { MK(LS(SCRK_CONSTANT, $1)); }
    | HEX                           { MK(N(SCRK_CONSTANT, "{1}", LS(SCRK_HEX, $1))); }
    | datetime_escape               { MK(N(SCRK_CONSTANT, "{1}", $1)); }
    ;
datetime_escape
    : ESCOPEN DCONST ESCCLOSE
        { MK(N(SCRK_DATETIME_ESC, "{1}", N(SCRK_DATE_ESC, "{1} {2} {3}", OPEN($1), LS(SCRK_DATE_CONST, $2), CLOSE($3)))); }
    | ESCOPEN TCONST ESCCLOSE
        { MK(N(SCRK_DATETIME_ESC, "{1}", N(SCRK_TIME_ESC, "{1} {2} {3}", OPEN($1), LS(SCRK_TIME_CONST, $2), CLOSE($3)))); }
    | ESCOPEN TSCONST ESCCLOSE
        { MK(N(SCRK_DATETIME_ESC, "{1}", N(SCRK_TIMESTAMP_ESC, "{1} {2} {3}", OPEN($1), LS(SCRK_TIMESTAMP_CONST, $2), CLOSE($3)))); }
    ;
fn_escape
    : ESCOPEN FN function_call ESCCLOSE { MK(N(SCRK_FN_ESC, "{1} fn {2} {3}", OPEN($1), $3, CLOSE($4))); }
    ;
function_call
    : IDENT '(' fn_args ')'         { MK(N(SCRK_FN_CALL, "{1}( {2} )", LS(SCRK_FN_NAME, $1), $3)); }
    ;
fn_args
    : %empty                        { MK(L(SCRK_FN_ARGS, "")); }
    | value_expr                    { MK(N(SCRK_FN_ARGS, "{1}", $1)); }
    | value_expr ',' fn_args        { MK(N(SCRK_FN_ARGS, "{1}, {2}", $1, $3)); }
    | value_expr FROM value_expr    { MK(N(SCRK_FN_ARGS, "{1} FROM {2}", $1, $3)); }
    | value_expr IN value_expr      { MK(N(SCRK_FN_ARGS, "{1} IN {2}", $1, $3)); }
    ;
simple_case
    : CASE value_expr when_list END { MK(N(SCRK_SIMPLE_CASE, "CASE {1} {2} END", $2, $3)); }
    ;
when_list
    : when_item                     { MK(N(SCRK_WHEN_LIST, "{1}", $1)); }
    | when_list when_item           { MK(N(SCRK_WHEN_LIST, "{1} {2}", $1, $2)); }
    ;
when_item
    : WHEN value_expr THEN value_expr { MK(N(SCRK_WHEN, "WHEN {1} THEN {2}", $2, $4)); }
    | ELSE value_expr               { MK(N(SCRK_WHEN, "ELSE {1}", $2)); }
    ;
searched_case
    : CASE swhen_list END           { MK(N(SCRK_SEARCHED_CASE, "CASE {1} END", $2)); }
    ;
swhen_list
    : swhen_item                    { MK(N(SCRK_SWHEN_LIST, "{1}", $1)); }
    | swhen_list swhen_item         { MK(N(SCRK_SWHEN_LIST, "{1} {2}", $1, $2)); }
    ;
swhen_item
    : WHEN cond THEN value_expr     { MK(N(SCRK_SWHEN, "WHEN {1} THEN {2}", $2, $4)); }
    | ELSE value_expr               { MK(N(SCRK_SWHEN, "ELSE {1}", $2)); }
    ;
column_ref
    : IDENT                         { MK(N(SCRK_COLUMN_REF, "{1}", LS(SCRK_COLUMN_NAME, $1))); }
    | IDENT '.' IDENT               { MK(N(SCRK_COLUMN_REF, "{1}.{2}", LS(SCRK_TABLE_NAME, $1), LS(SCRK_COLUMN_NAME, $3))); }
    | IDENT '.' IDENT '.' IDENT
        { MK(N(SCRK_COLUMN_REF, "{1}.{2}.{3}", LS(SCRK_OWNER, $1), LS(SCRK_TABLE_NAME, $3), LS(SCRK_COLUMN_NAME, $5))); }
    ;

%%

static void scsqlp_error(ScrRun* run, const char* msg)
{
    if (!run->errMsg.empty()) return;   // the first error is the one reported
    run->errEcho = run->echo + "^";
    run->errMsg = msg;
}

std::string scr_p_TokenName(int token)
{
    const char* name = yytname[YYTRANSLATE(token)];
    return name ? name : "?";
}

bool scr_p_Parse(ScrRun* run)
{
    scr_p_ScanBegin(run);
    if (!run->scanner) {
        run->errEcho = "^";
        run->errMsg = "memory exhausted";
        return false;
    }
    const int rc = scsqlp_parse(run);
    scr_p_ScanEnd(run);
    if (rc == 0 && run->root && !run->scanFailed) {
        run->built.clear();   // the root owns every node now
        return true;
    }
    if (run->errMsg.empty()) {
        run->errEcho = run->echo + "^";
        run->errMsg = "syntax error";
    }
    for (SCR_NODE* n : run->built) {
        SCR_FreeNodeText(n);
        free(n);
    }
    run->built.clear();
    run->root = nullptr;
    return false;
}
